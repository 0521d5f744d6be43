#include "common/posix_file.h"

#include <unistd.h>

#include <cerrno>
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

}  // namespace deruruzo
