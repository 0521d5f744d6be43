#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace deruruzo {
namespace {

std::string step_failed(const std::string& step, const std::filesystem::path& path,
                        const std::string& reason) {
    return step + " " + path.string() + ": " + reason;
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target, unsigned mode) {
    // Hidden and unique per process; O_EXCL so a stale file from a crashed run is never
    // reused with its old permissions.
    static unsigned counter = 0;
    const std::filesystem::path dir = target.parent_path();
    for (int attempt = 0;; ++attempt) {
        const std::string suffix =
            ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // Named after the target where that fits, so a file left by a crash says whose it
        // was; a target whose name is near the limit itself gets the bare suffix.
        // Appended piece by piece: GCC 12 at -O3 misreads `"." + std::string` as an
        // overlapping copy (its bug 105651).
        std::string name = ".";
        const std::string target_name = target.filename().string();
        if (1 + target_name.size() + suffix.size() <= NAME_MAX) {
            name += target_name;
        }
        name += suffix;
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
