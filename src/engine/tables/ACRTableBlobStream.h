// A BLOB field's value opened for a cursor: its uncompressed bytes as a stream over a
// temporary copy of the value, written back into the record buffer by the table data. The
// cursor layer's BLOB stream works through it. Used by one cursor's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/foundation/ACRCompressedBLOBStream.h"
#include "engine/foundation/ACRTemporaryStream.h"

namespace acr {

class TACRCursor;

class TACRTableBlobStream : public TACRStream {
 public:
  TACRTableBlobStream(TACRCursor* cursor, int32_t fieldNo, uint8_t openMode)
      : Cursor(cursor), FieldNo(fieldNo), OpenMode(openMode) {}

  int64_t GetSize() override { return Blob->GetSize(); }
  void SetSize(int64_t size) override {
    Blob->SetSize(size);
    Modified = true;
  }
  int32_t Read(void* buffer, int32_t count) override { return Blob->Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override {
    Modified = true;
    return Blob->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, uint16_t origin) override { return Blob->Seek(offset, origin); }

  TACRCursor* Cursor;
  int32_t FieldNo;   // in the table's fields
  uint8_t OpenMode;  // bomWrite, bomRead, bomReadWrite
  bool Modified = false;
  // The compressed value's bytes, then the stream of its uncompressed bytes over them. Both
  // live in this object (a scan that reads every record's memo opens one per record); Blob
  // reads Base, so it is made after it and goes before it.
  std::optional<TACRTemporaryStream> Base;
  std::optional<TACRCompressedBLOBStream> Blob;
};

}  // namespace acr
