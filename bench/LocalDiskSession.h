// This engine's side of the benchmarks that drive a disk database through the local session
// and cursor: a new file (pages of 4096 bytes, extents of 8, four session slots) connected, and
// an index over one field.
#pragma once

#include <string>

#include "engine/components/ACRLocalSession.h"
#include "engine/tables/ACRIndexDefs.h"

namespace quellin_bench {

inline void CreateAndConnect(acr::TACRLocalSession& session, const std::string& file) {
  session.DatabaseName = "Ours";
  session.DatabaseFileName = file;
  session.MaxSessionCount = 4;
  session.PageSize = 4096;
  session.ExtentPageCount = 8;
  session.RetryCount = 200;
  session.Delay = 1;
  session.CreateDatabase();
  session.SetConnected(true);
}

inline void AddIndexOn(acr::TACRIndexDefs& indexes, const std::string& name, const std::string& field) {
  acr::TACRIndexDef* index = indexes.AddDef();
  index->Name = name;
  index->SetColumnCount(1);
  index->GetColumn(0)->FieldName = field;
}

}  // namespace quellin_bench
