// The stream form of TACRVariant (layout in ACRVariant.h). A stream is outside
// input: every field read is checked against what the stream holds and the
// type it claims before it is trusted.
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRStream.h"
#include "engine/foundation/ACRVariant.h"

namespace acr {
namespace {

// Sizes a present value of each type may have in a stream; false when the
// data cannot be a value of that type (wrong fixed size, no terminator).
bool FitsType(TACRBaseFieldType type, const uint8_t* data, int32_t size) {
  switch (type) {
    case bftChar:
    case bftVarchar:
      return data[size - 1] == 0;
    case bftWideChar:
    case bftWideVarchar:
      return size >= 2 && size % 2 == 0 && data[size - 1] == 0 && data[size - 2] == 0;
    case bftBLOB:
    case bftMemo:
    case bftWideMemo:
    case bftBytes:
    case bftVarBytes:
      return true;
    default:
      return size == GetFieldDataSize(type, 0);
  }
}

}  // namespace

void TACRVariant::SaveToStream(TACRStream& stream) const {
  const uint8_t type = data_type_;
  const uint8_t flag = IsNull() ? 255 : 0;
  WriteStreamChecked(&type, 1, stream, 10179);
  WriteStreamChecked(&flag, 1, stream, 10180);
  if (flag != 0) return;
  WriteStreamChecked(&size_, 4, stream, 10181);
  WriteStreamChecked(data_, size_, stream, 10182);
}

void TACRVariant::LoadFromStream(TACRStream& stream) {
  Clear(bftUnknown);
  uint8_t type = 0, flag = 0;
  ReadStreamChecked(&type, 1, stream, 10183);
  if (type > bftVarBytes)
    throw EACRException::CreateFmt(10183, "Invalid data type = %d in stream. Position = %d, Stream size = %d",
                                   {type, stream.GetPosition() - 1, stream.GetSize()});
  data_type_ = type;
  ReadStreamChecked(&flag, 1, stream, 10184);
  if (flag != 0) return;
  int32_t size = 0;
  ReadStreamChecked(&size, 4, stream, 10185);
  const int64_t position = stream.GetPosition(), left = stream.GetSize() - position;
  if (type == bftUnknown || size < 1 || size > left)
    throw EACRException::CreateFmt(10185, StreamReadErrorText,
                                   {position, stream.GetSize(), size, left < 0 ? 0 : left});
  TACRMemoryBlock block = TACRMemoryBlock::Get(size);
  ReadStreamChecked(block.get(), size, stream, 10186);
  if (!FitsType(type, block.as<uint8_t>(), size))
    throw EACRException::CreateFmt(10186, "Invalid data of type '%s' in stream. Position = %d, Size = %d",
                                   {BaseFieldTypeToName(type), position, size});
  TakeBlock(block.release(), size);
}

}  // namespace acr
