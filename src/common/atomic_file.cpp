#include "common/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <string_view>

namespace deruruzo {
namespace {

std::string step_failed(const std::string& step, const std::filesystem::path& path,
                        const std::string& reason) {
    return step + " " + path.string() + ": " + reason;
}

std::string temp_prefix(const std::filesystem::path& target) {
    // Appended piece by piece: GCC 12 at -O3 misreads `"." + std::string` as an overlapping
    // copy (its bug 105651).
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += ".tmp-";
    return prefix;
}

// The process id in a temporary file's name "<prefix><pid>-<counter>", if it is one of ours.
std::optional<pid_t> temp_owner(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size() ||
        name.find_first_not_of("0123456789", dash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target, unsigned mode) {
    // Hidden and unique per process; O_EXCL so a stale file from a crashed run is never
    // reused with its old permissions.
    static unsigned counter = 0;
    const std::filesystem::path dir = target.parent_path();
    for (int attempt = 0;; ++attempt) {
        const std::string unique = std::to_string(getpid()) + "-" + std::to_string(counter++);
        // Named after the target where that fits, so a file left by a crash says whose it
        // was (and leftovers can be found); a target whose name is near the limit itself
        // gets the bare ".tmp-" name.
        std::string name = temp_prefix(target);
        if (name.size() + unique.size() > NAME_MAX) {
            name = ".tmp-";
        }
        name += unique;
        const std::filesystem::path temp = dir / name;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        if (fd >= 0) {
            return AtomicFile(target, temp, UniqueFd(fd));
        }
        if (errno != EEXIST || attempt >= 100) {
            return err(step_failed("opening", temp, errno_text(errno)));
        }
    }
}

std::vector<std::string> AtomicFile::remove_leftovers(const std::filesystem::path& target,
                                                      std::chrono::seconds min_age) {
    std::vector<std::string> removed;
    const std::string prefix = temp_prefix(target);
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::optional<pid_t> owner = temp_owner(name, prefix);
        if (!owner) {
            continue;
        }
        // kill(pid, 0) probes without signalling; EPERM means the process exists.
        const bool gone = *owner == getpid() || (::kill(*owner, 0) != 0 && errno == ESRCH);
        std::error_code time_error;
        const auto written = std::filesystem::last_write_time(it->path(), time_error);
        if (!gone || time_error || now - written < min_age || !it->is_regular_file(time_error)) {
            continue;
        }
        if (::unlink(it->path().c_str()) == 0) {
            removed.push_back(name);
        }
    }
    return removed;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      synced_(other.synced_),
      committed_(other.committed_) {
    // The moved-from object must not remove the file it no longer owns.
    other.committed_ = true;
}

AtomicFile::~AtomicFile() {
    if (!committed_ && !temp_.empty()) {
        static_cast<void>(fd_.close());  // the file goes anyway
        ::unlink(temp_.c_str());
    }
}

Result<void> AtomicFile::set_mode(unsigned mode) {
    if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) {
        return err(step_failed("setting the permissions of", temp_, errno_text(errno)));
    }
    return {};
}

Result<void> AtomicFile::write(std::span<const char> data) {
    if (Result<void> written = write_all(fd_.get(), data); !written) {
        return err(step_failed("writing", temp_, written.error()));
    }
    return {};
}

Result<void> AtomicFile::sync() {
    if (synced_) {
        return {};
    }
    if (::fsync(fd_.get()) != 0) {
        return err(step_failed("syncing", temp_, errno_text(errno)));
    }
    if (Result<void> closed = fd_.close(); !closed) {
        return err(step_failed("writing", temp_, closed.error()));
    }
    synced_ = true;
    return {};
}

Result<void> AtomicFile::commit() {
    TRY(sync());
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        return err("renaming " + temp_.string() + " to " + target_.string() + ": " +
                   errno_text(errno));
    }
    committed_ = true;
    // The new content is in place already; syncing the directory only makes the rename
    // durable sooner, and some file systems refuse it, so its failure is not an error.
    const std::filesystem::path dir = target_.parent_path().empty() ? "." : target_.parent_path();
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.valid()) {
        ::fsync(dir_fd.get());
    }
    return {};
}

}  // namespace deruruzo
