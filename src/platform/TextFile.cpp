/*
 * Turns file bytes into UTF-8 text on the way in and replaces whole files on the way out. Reading
 * goes from raw bytes through the byte-order mark and encoding decision to a string. Writing goes
 * to a temporary file next to the target, which takes the target's name only once the bytes are
 * written and the descriptor is closed without error. Failed system calls come back as nullopt or
 * false. The one piece of shared state, the counter for temporary names, is atomic.
 */
#include "platform/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/Encoding.h"

namespace platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal can interrupt the call before anything is written, so EINTR repeats it. A short
    // write drops the n bytes that went out and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A temporary file beside the target, created with the umask applied.
int CreateTemp(const std::string& path, std::string& tmp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    // O_EXCL makes the open fail with EEXIST when the name is taken; only that failure moves on to
    // the next counter value, others return at once.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string DecodeTextBytes(std::string_view bytes) {
  if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return GbkToUtf8(bytes);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  // Not blocking: a FIFO in the file's place is refused below, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> data;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Read in blocks sized by the file, to its end even when it has grown since.
    data.emplace(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t have = 0;
    for (;;) {
      // The buffer starts one byte larger than the reported size, so an unchanged file never
      // doubles it: 10 bytes get a buffer of 11, one read can take all 10 and the next finds room
      // to answer 0.
      if (have == data->size()) data->resize(data->size() * 2);
      const ssize_t n = ::read(fd, data->data() + have, data->size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        data.reset();
        break;
      }
      if (n == 0) {
        data->resize(have);
        break;
      }
      have += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return data;
}

std::optional<std::string> ReadTextFile(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  return DecodeTextBytes(*bytes);
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, bool sync) {
  std::string tmp;
  int fd = CreateTemp(path, tmp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && (!sync || ::fsync(fd) == 0);
  // The close stands first in the expression so that the descriptor is released even after a
  // failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok) {
    struct stat old {};  // the replaced file keeps its permissions
    if (::stat(path.c_str(), &old) == 0) ::chmod(tmp.c_str(), old.st_mode & 07777);
    ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace platform
