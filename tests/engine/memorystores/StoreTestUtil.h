// Shared by the memory store tests: a session with a number, byte pokes into saved streams, a
// stream loaded with given bytes, and the record order of an index.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../sessionbases/StubSession.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRTableData.h"

namespace acr::test {

using Bytes = std::vector<uint8_t>;

class Session : public StubSession {
 public:
  explicit Session(int32_t id) { SessionID = id; }
};

template <class T>
void Poke(Bytes& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

inline std::unique_ptr<TACRMemoryStream> StreamOf(const Bytes& bytes) {
  auto s = std::make_unique<TACRMemoryStream>();
  s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

inline Bytes BytesOf(TACRMemoryStream& s) {
  auto* p = static_cast<uint8_t*>(s.Memory());
  return {p, p + s.GetSize()};
}

// The records of the table in the order of the named index, as the table's Int64 identifiers.
inline std::vector<int64_t> IndexOrder(TACRTableData& t, const std::string& index, int32_t sessionID) {
  std::vector<int64_t> order;
  Bytes scratch(static_cast<size_t>(t.GetRecordSize()));
  TACRRecordReadRequest r;
  r.IndexID = t.GetIndexDefs().ByName(index)->ObjectID;
  r.GetMode = rgmNext;
  r.Buffer = scratch.data();
  r.BOF = 1;
  for (t.IndexManager()->GetRecord(sessionID, r); r.Status == rrsRead; t.IndexManager()->GetRecord(sessionID, r)) {
    order.push_back(t.RecordIDToInt64(r.RecordID));
    r.BOF = 0;
  }
  return order;
}

}  // namespace acr::test
