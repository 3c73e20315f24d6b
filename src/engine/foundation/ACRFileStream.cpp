/*
 * Implements a file stream directly on POSIX descriptors, together with temporary-file creation
 * and an existence test. Both public constructors turn a mode into open flags and go through one
 * helper that refuses folders, while the temporary-file factory fills in a stream itself. From
 * then on the methods work on one descriptor and the position the kernel keeps for it, so Read,
 * Write and Seek affect one another. Failing to open or resize raises a numbered engine error, but
 * a failed transfer only returns 0.
 */
#include "engine/foundation/ACRFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "platform/Utf16.h"

namespace acr {
namespace {

// Indexed by the low two bits of the mode; there is no entry for 3, so callers must reject it
// first.
constexpr int kAccessFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};

// Opens `path` as a regular file; -1 when it cannot (a folder cannot be opened).
int OpenRegular(const std::string& path, int flags) {
  int fd;
  do {
    // The 0666 permissions, reduced by the process umask, count only when `flags` holds O_CREAT.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  // Opening a folder read-only succeeds on Linux, so the type has to be checked on the open
  // descriptor.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// mkstemp in the temporary folder with the prefix "ACR"; fills `path`.
int MakeTempFile(std::string& path) {
  std::string folder = TempFolderPath();
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::vector<char> name(folder.begin(), folder.end());
  // mkostemp overwrites the six X characters in place, hence the writable, null-terminated copy.
  for (char c : std::string_view("ACRXXXXXX")) name.push_back(c);
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  path.assign(name.data());
  return fd;
}

// A file of the temporary folder that has no name there: made nameless (O_TMPFILE), or, where
// the folder's file system cannot, made as an "ACR" file whose name goes at once. Nothing
// reopens it by name, and a process killed while it holds the file leaves nothing behind.
int MakeNamelessTempFile() {
  const std::string& folder = TempFolderPath();
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  // Any failure, not just a missing O_TMPFILE, leads to the named fallback below.
  if (fd >= 0) return fd;
  std::string path;
  fd = MakeTempFile(path);
  // An unlinked file lives on until its last descriptor closes; if the name cannot be removed, the
  // file is not handed out as nameless.
  if (fd >= 0 && ::unlink(path.c_str()) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TACRFileStream::TACRFileStream(const std::string& FileName, uint16_t Mode)
    : file_name_(FileName), mode_(Mode) {
  // This test must come first: 65535 would otherwise decode as access 3 and sharing 15 and be
  // rejected.
  if (Mode == fmCreate) {
    fd_ = OpenRegular(FileName, O_RDWR | O_CREAT | O_TRUNC);
    if (fd_ < 0) RaiseACR(10104, FileName);
    return;
  }
  const int access = Mode & 0x0003;
  const int share = (Mode & 0x00F0) / 16;
  // Mode 0x0042 gives access 2 and sharing 4, so O_RDWR. An invalid mode skips the open and leaves
  // fd_ at -1, which raises the same 10105 as a failed open.
  if (access <= 2 && share <= 4) fd_ = OpenRegular(FileName, kAccessFlags[access]);
  if (fd_ < 0) RaiseACR(10105, FileName, int{Mode});
}

TACRFileStream::TACRFileStream(const std::u16string& FileNameW, uint16_t Mode)
    : file_name_w_(FileNameW), mode_(Mode) {
  const std::string path = platform::Utf16ToUtf8(FileNameW);
  int flags = O_RDONLY;
  // 65535 also has bit 0x0002 set, so testing the bits first would open without creating or
  // emptying. Mode 3 opens for reading and writing here, whereas the UTF-8 constructor refuses it.
  if (Mode == fmCreate)
    flags = O_RDWR | O_CREAT | O_TRUNC;
  else if (Mode & 0x0002)
    flags = O_RDWR;
  else if (Mode & 0x0001)
    flags = O_WRONLY;
  fd_ = OpenRegular(path, flags);
  if (fd_ < 0) {
    if (Mode == fmCreate) RaiseACR(10104, path);
    RaiseACR(10105, path, int{Mode});
  }
}

std::unique_ptr<TACRFileStream> TACRFileStream::CreateTemporary() {
  std::unique_ptr<TACRFileStream> stream(new TACRFileStream());
  stream->mode_ = fmCreate;
  stream->fd_ = MakeNamelessTempFile();
  if (stream->fd_ < 0) RaiseACR(10104, TempFolderPath());
  // The descriptor number is part of this name, so it is valid only while fd_ stays open.
  stream->file_name_ = "/proc/self/fd/" + std::to_string(stream->fd_);
  return stream;
}

TACRFileStream::~TACRFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TACRFileStream::GetSize() {
  struct stat st;
  return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void TACRFileStream::SetSize(int64_t NewSize) {
  const int64_t position = Seek(0, soFromCurrent);
  // ftruncate does not move the position, so it is put at the new end first and moved back only if
  // the old one still fits. With NewSize 40, position 100 ends at 40 and position 10 returns to
  // 10.
  Seek(NewSize, soFromBeginning);
  if (::ftruncate(fd_, NewSize) != 0) {
    // Saved at once, because building the message strings may change errno.
    const int err = errno;
    RaiseACR(30370, file_name_w_.empty() ? file_name_ : platform::Utf16ToUtf8(file_name_w_), NewSize, err,
             std::string(std::strerror(err)));
  }
  if (position <= NewSize) Seek(position, soFromBeginning);
}

int32_t TACRFileStream::Read(void* Buffer, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    // One read may deliver less than asked, so the loop goes on until Count bytes or the end of
    // the file.
    const ssize_t n = ::read(fd_, static_cast<char*>(Buffer) + done, static_cast<size_t>(Count - done));
    if (n < 0 && errno == EINTR) continue;
    // Bytes already read are not reported after an error, so a nonzero result below Count means
    // end of file.
    if (n < 0) return 0;
    if (n == 0) break;  // end of file
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TACRFileStream::Write(const void* Buffer, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    const ssize_t n =
        ::write(fd_, static_cast<const char*>(Buffer) + done, static_cast<size_t>(Count - done));
    if (n < 0 && errno == EINTR) continue;
    // Zero progress counts as failure too, which keeps the loop from spinning; for a positive
    // Count the result is either Count or 0.
    if (n <= 0) return 0;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t TACRFileStream::Seek(int64_t Offset, uint16_t Origin) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Keeps Origin inside the three-entry table.
  if (Origin > soFromEnd) return -1;
  return ::lseek(fd_, Offset, kWhence[Origin]);
}

std::string CreateTempFileName() {
  std::string path;
  const int fd = MakeTempFile(path);
  if (fd < 0) RaiseACR(10104, path);
  ::close(fd);
  // The empty file stays on disk after the close, which keeps the name taken.
  return path;
}

bool FileExistsEx(const std::string& FileName, const std::u16string& FileNameW) {
  const std::string path = !FileNameW.empty() ? platform::Utf16ToUtf8(FileNameW) : FileName;
  if (path.empty()) return false;
  const int fd = OpenRegular(path, O_RDONLY | O_NONBLOCK);  // a FIFO must not block the test
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace acr
