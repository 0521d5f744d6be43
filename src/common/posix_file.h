// Small POSIX file helpers: an owning descriptor, opening a file that must be a regular one, and
// whole-buffer I/O that retries interrupted and partial calls. Each UniqueFd has one owner; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace deruruzo {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes now so that a late write error (reported by close on some file systems) is seen.
    // The error is the system's reason.
    Result<void> close();

  private:
    int fd_ = -1;
};

// strerror for an errno value, never empty.
std::string errno_text(int error);

// Opens `path` for reading, blocking mode, if it is a regular file. Anything else is refused at
// once, with a reason naming what it is: a FIFO without a writer would block the open forever,
// and a device could be read without end. Otherwise the error is the system's reason.
Result<UniqueFd> open_regular_file(const char* path);

// The error is the system's reason, as errno_text gives it.
Result<void> write_all(int fd, std::span<const char> data);

// Reads until end of file; the error is the system's reason, or errno_text(EFBIG) past
// max_bytes.
Result<std::string> read_all(int fd, std::size_t max_bytes);

// read_all into bytes. The buffer is sized from the file's size before reading, so a large file
// is read in place, never copied while the buffer grows.
Result<std::vector<std::uint8_t>> read_all_bytes(int fd, std::size_t max_bytes);

}  // namespace deruruzo
