// A stream over a file, opened by name and mode bits; the temporary folder's
// unique "ACR" files; and the file-exists test. Not thread-safe (see ACRStream.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/ACRStream.h"

namespace acr {

// Mode 65535 creates the file (emptied when it exists). Otherwise the low two
// bits give the access (0 read, 1 write, 2 read and write) and bits 0x00F0 the
// sharing (0x00 and 0x10 exclusive, 0x20 deny writing, 0x30 deny reading, 0x40
// deny nothing). Sharing is checked for validity only: files here carry no
// share modes; exclusion between processes is the database file's locks.
inline constexpr uint16_t fmCreate = 65535;

class TACRFileStream : public TACRStream {
 public:
  // The name is UTF-8. Access 3 or a sharing value above 4 fails. Raises 10104
  // "Cannot create file. FileName = %s" (Mode 65535) or 10105 "Cannot open
  // file. FileName = %s, Mode = %d".
  TACRFileStream(const std::string& FileName, uint16_t Mode);
  // The wide-name form: read and write when Mode is 65535 or has bit 0x0002,
  // else write with bit 0x0001, else read; other bits are ignored.
  TACRFileStream(const std::u16string& FileNameW, uint16_t Mode);
  // Creates a new, empty file (mode 0600) in the temporary folder that has no
  // name there, open for reading and writing; it is gone with the stream, or
  // with the process however that ends. FileName() reaches the open file
  // (through /proc/self/fd) while the stream lives. Raises 10104 with the
  // folder's name when no file can be made.
  static std::unique_ptr<TACRFileStream> CreateTemporary();
  ~TACRFileStream() override;

  int64_t GetSize() override;
  // Cuts or extends the file (an extension reads as zeros); the position stays
  // unless it lies beyond the new end, where it is put. A failure to cut raises
  // 30370 with the system's error code and text.
  void SetSize(int64_t NewSize) override;
  // Return 0 when the platform call fails.
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Moves the file position; returns the new position, or -1 when it cannot.
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

  // The ANSI name (empty for a wide-name stream) and the wide name (empty for
  // an ANSI-name stream).
  const std::string& FileName() const { return file_name_; }
  const std::u16string& FileNameW() const { return file_name_w_; }
  uint16_t Mode() const { return mode_; }
  int Handle() const { return fd_; }

 private:
  TACRFileStream() = default;
  void Open(const std::string& path, int flags);

  int fd_ = -1;
  std::string file_name_;
  std::u16string file_name_w_;
  uint16_t mode_ = 0;
};

// A new, unique, empty file (mode 0600) in TempFolderPath() named from the
// prefix "ACR"; returns its UTF-8 path. The caller removes it.
std::string CreateTempFileName();

// True when the file can be opened for reading (a folder cannot). FileNameW is
// used when not empty, else FileName; false when both are empty. Never raises.
bool FileExistsEx(const std::string& FileName, const std::u16string& FileNameW);

}  // namespace acr
