// Page-store test steps shared by the memory and temporary store tests.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tables/ACRPage.h"

namespace acr::test {

constexpr int32_t S = 1;

// Adds a page through the cache, fills its first byte, commits, and returns its number.
template <class Store>
int32_t Added(Store& store, uint8_t value) {
  TACRPage* p = store.AddPage(S);
  p->GetData()[0] = value;
  int32_t no = p->PageNo;
  store.ReleasePage(p);
  store.CommitSessionPages(S);
  return no;
}

template <class Store>
uint8_t FirstByte(Store& store, int32_t pageNo) {
  TACRPage* p = store.GetPage(S, pageNo);
  uint8_t v = p->GetData()[0];
  store.ReleasePage(p);
  return v;
}

template <class Store>
void FreeAll(Store& store, const std::vector<int32_t>& nos) {
  for (int32_t n : nos) store.FreePage(S, n);
  store.CommitSessionPages(S);
}

}  // namespace acr::test
