// A file that replaces its target only once it is completely written and on disk: the content
// goes to a temporary file in the target's directory (hidden, named after the target when the
// name limit leaves room), which is synced and then renamed over the target. A crash or a full disk
// leaves either the old file or the new one, never a part. One owner; the temporary file is removed
// unless committed.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/posix_file.h"
#include "common/result.h"

namespace deruruzo {

class AtomicFile {
  public:
    // Creates the temporary file, permissions `mode` before the umask.
    static Result<AtomicFile> create(const std::filesystem::path& target, unsigned mode = 0666);

    // Removes the temporary files that saves of `target` killed before their commit left behind:
    // those of processes that are gone (or of this one, which holds none across a call to
    // this), last written more than `min_age` ago, so that a save in progress in a process
    // this one cannot see is left alone. Gives the names removed.
    static std::vector<std::string> remove_leftovers(
        const std::filesystem::path& target,
        std::chrono::seconds min_age = std::chrono::seconds(60));

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    // Permission bits for the result (before commit).
    Result<void> set_mode(unsigned mode);
    Result<void> write(std::span<const char> data);
    // Flushes the content to disk and closes the temporary file; commit does it if not done.
    Result<void> sync();
    // Renames the temporary file over the target and syncs the directory.
    Result<void> commit();

  private:
    AtomicFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

    std::filesystem::path target_;
    std::filesystem::path temp_;
    UniqueFd fd_;
    bool synced_ = false;
    bool committed_ = false;
};

}  // namespace deruruzo
