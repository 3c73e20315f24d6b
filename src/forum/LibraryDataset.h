// What the library page generators read of a dataset: the record count,
// positioning by record number, stepping forward and fields by name. The
// engine's dataset components implement it for the "Topic" table of a
// stored topic and for queries on the "Folder" table. Used on the thread
// that owns the dataset (the main thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace forum {

class TLibraryDataset {
 public:
  virtual ~TLibraryDataset() = default;

  // Records visible through the dataset; 0 when it is not open.
  virtual int32_t RecordCount() = 0;
  // Makes record recNo (counted from 1) the current one.
  virtual void SetRecNo(int32_t recNo) = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  // True once Next has moved past the last record (or there is none).
  virtual bool Eof() = 0;

  virtual std::string FieldAsString(std::string_view name) = 0;
  virtual int32_t FieldAsInteger(std::string_view name) = 0;
  virtual bool FieldAsBoolean(std::string_view name) = 0;
  // Days since 1899-12-30, the fraction being the time of day.
  virtual double FieldAsDateTime(std::string_view name) = 0;
};

}  // namespace forum
