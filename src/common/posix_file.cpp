#include "common/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace deruruzo {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        static_cast<void>(close());  // nobody left to tell
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    static_cast<void>(close());  // nobody left to tell
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Result<void> UniqueFd::close() {
    if (fd_ < 0) {
        return {};
    }
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (::close(release()) != 0) {
        return err(errno_text(errno));
    }
    return {};
}

std::string errno_text(int error) {
    const char* text = std::strerror(error);
    return text != nullptr && text[0] != '\0' ? text : "error " + std::to_string(error);
}

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "of an unknown kind";
}

}  // namespace

Result<UniqueFd> open_regular_file(const char* path) {
    // O_NONBLOCK only so that the open itself returns for a FIFO; it is cleared again below,
    // since a regular file's reads never need it. O_NOCTTY: a terminal must not become ours.
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return err(errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return err(errno_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return err(std::string("not a regular file: it is ") + kind_of(st.st_mode));
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return err(errno_text(errno));
    }
    return fd;
}

Result<void> write_all(int fd, std::span<const char> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return err(errno_text(errno));
        }
        if (n == 0) {
            return err(errno_text(EIO));
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> read_all(int fd, std::size_t max_bytes) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return err(errno_text(errno));
        }
        if (n == 0) {
            return out;
        }
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            return err(errno_text(EFBIG));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

Result<std::vector<std::uint8_t>> read_all_bytes(int fd, std::size_t max_bytes) {
    // One byte more than the size, so that end of file comes with the first read; a file that
    // is not regular (or lies about its size) grows the buffer as it goes.
    const std::size_t most = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
    struct stat st {};
    std::size_t capacity = 65536;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        capacity = std::min(static_cast<std::size_t>(st.st_size), max_bytes) + 1;
    }
    std::vector<std::uint8_t> out(std::min(capacity, most));
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used > max_bytes) {
                return err(errno_text(EFBIG));
            }
            out.resize(std::min(std::max<std::size_t>(out.size() * 2, 1), most));
        }
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return err(errno_text(errno));
        }
        if (n == 0) {
            out.resize(used);
            return out;
        }
        used += static_cast<std::size_t>(n);
        if (used > max_bytes) {
            return err(errno_text(EFBIG));
        }
    }
}

}  // namespace deruruzo
