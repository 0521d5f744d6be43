#include "settings/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/posix_file.h"
#include "common/utf8.h"
#include "settings/config_toml.h"
#include "settings/paths.h"

namespace deruruzo::settings {
namespace {

// Far beyond any real configuration; guards against reading a huge file by mistake.
constexpr std::size_t kMaxConfigBytes = 64u << 20;
// ".bak" and then this many numbered names; past that a save fails rather than lose a backup.
constexpr int kMaxBackupNumber = 999;

// Replacing a symbolic link would silently cut it off from the file it points at (a dotfiles
// checkout, say), so the file behind it is the one read, replaced and backed up.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        if (auto target = std::filesystem::weakly_canonical(path, ec); !ec) {
            return target;
        }
    }
    return path;
}

std::filesystem::path backup_name(const std::filesystem::path& target, int number) {
    std::filesystem::path out = target;
    out += number == 0 ? std::string(".bak") : ".bak." + std::to_string(number);
    return out;
}

// The first backup name nothing stands at; the last one when all are taken, which keeping
// then refuses.
std::filesystem::path free_backup_name(const std::filesystem::path& target) {
    struct stat st {};
    int number = 0;
    while (number < kMaxBackupNumber && ::lstat(backup_name(target, number).c_str(), &st) == 0) {
        ++number;
    }
    return backup_name(target, number);
}

// Keeps what stands at `target` under a free backup name without taking it from `target`: a
// file gets a second name, so the configuration is never missing. A directory (where a file
// belongs, so no configuration either) is moved aside. Nothing when it has gone meanwhile.
Result<std::optional<std::filesystem::path>> keep_aside(const std::filesystem::path& target,
                                                        bool directory) {
    for (int number = 0; number <= kMaxBackupNumber; ++number) {
        const std::filesystem::path backup = backup_name(target, number);
        struct stat st {};
        if (directory && ::lstat(backup.c_str(), &st) == 0) {
            continue;
        }
        if (directory ? ::rename(target.c_str(), backup.c_str()) == 0
                      : ::link(target.c_str(), backup.c_str()) == 0) {
            return std::optional(backup);
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno == ENOENT && ::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
            return std::optional<std::filesystem::path>();
        }
        return err("keeping " + target.string() + " as " + backup.string() + ": " +
                   errno_text(errno));
    }
    return err("keeping " + target.string() + ": every backup name up to " +
               backup_name(target, kMaxBackupNumber).filename().string() + " is taken");
}

// The file's bytes, or nothing when it cannot be read (or is not a file).
std::optional<std::string> current_bytes(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    Result<std::string> text = read_all(fd.get(), kMaxConfigBytes);
    if (!text) {
        return std::nullopt;
    }
    return std::move(text).release_value();
}

}  // namespace

Config ConfigFile::load() {
    const std::filesystem::path target = resolved(path_);
    if (const auto removed = AtomicFile::remove_leftovers(target); !removed.empty()) {
        std::string names;
        for (const std::string& name : removed) {
            names += (names.empty() ? "" : ", ") + name;
        }
        log_line("Removed " + std::to_string(removed.size()) +
                 " temporary file(s) left by interrupted saves in " +
                 target.parent_path().string() + ": " + names);
    }

    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    const int open_error = errno;
    std::string reason;
    known_.reset();
    if (!fd.valid()) {
        // ENOTDIR: a component of the path is a file, so there is no configuration file either.
        if (open_error == ENOENT || open_error == ENOTDIR) {
            // First start: write the default so the user has a file to edit. Failing that, the
            // default still serves; the next save reports any persistent problem.
            std::error_code ec;
            std::filesystem::create_directories(path_.parent_path(), ec);
            if (!ec) {
                (void)save(default_config());
            }
            return default_config();
        }
        reason = "cannot open it: " + errno_text(open_error);
    } else if (auto text = read_all(fd.get(), kMaxConfigBytes); !text) {
        reason = "cannot read it: " + text.error();
    } else {
        known_ = std::move(text).release_value();
        if (auto config = parse_config(*known_); !config) {
            reason = config.error();
        } else {
            unloadable_ = false;
            return std::move(*config);
        }
    }
    unloadable_ = true;
    announced_backup_ = free_backup_name(target);
    log_line("Failed to load the configuration file " + path_.string() + ": " + reason +
             "; using the default configuration (the file is kept as " +
             announced_backup_.filename().string() + " at the next save)");
    return default_config();
}

Result<void> ConfigFile::save(const Config& config) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) {
        return err("creating the directory " + path_.parent_path().string() + ": " + ec.message());
    }
    auto text = to_toml(config);
    if (!text) {
        return err("writing the TOML: " + text.error());
    }
    const std::filesystem::path target = resolved(path_);

    // Whatever stands at the target now and is not what this process last read or wrote is
    // another program's version, and is kept; so is a file that could not be loaded.
    struct stat existing {};
    const bool present = ::stat(target.c_str(), &existing) == 0;
    const bool directory = present && S_ISDIR(existing.st_mode);
    bool changed = false;
    if (directory) {
        changed = !unloadable_;
    } else if (present) {
        changed = known_ ? current_bytes(target) != known_ : !unloadable_;
    }

    AtomicFile file = TRY(AtomicFile::create(target));
    if (present && !directory) {
        TRY(file.set_mode(existing.st_mode & 07777));
    }
    TRY(file.write(*text));
    TRY(file.sync());
    // Only once the new content is safely on disk, so a failure up to here leaves nothing new.
    if (present && (changed || unloadable_)) {
        const std::optional<std::filesystem::path> backup = TRY(keep_aside(target, directory));
        if (backup && changed) {
            log_line("The configuration file " + target.string() +
                     " was changed by another program; that version is kept as " +
                     backup->string());
        } else if (backup && *backup != announced_backup_) {
            log_line("The configuration file " + target.string() +
                     " that could not be loaded is kept as " + backup->string());
        }
    }
    if (before_replace_) {
        before_replace_();
    }
    TRY(file.commit());
    known_ = std::move(*text);
    unloadable_ = false;
    return {};
}

namespace {

// The process's view of its configuration file, so that get_config's finding that the file is
// unloadable reaches the following save_config. Replaced when the path changes.
ConfigFile& config_file_at(const std::filesystem::path& path) {
    static std::optional<ConfigFile> current;
    if (!current || current->path() != path) {
        current.emplace(path);
    }
    return *current;
}

}  // namespace

Config get_config() {
    auto path = config_file_path();
    if (!path) {
        return default_config();
    }
    return config_file_at(*path).load();
}

void save_config(const Config& config) {
    auto path = config_file_path();
    if (!path) {
        log_line("Failed to save the configuration: " + path.error());
        return;
    }
    if (auto saved = config_file_at(*path).save(config); !saved) {
        log_line("Failed to save the configuration: " + saved.error());
    }
}

}  // namespace deruruzo::settings
