#include "settings/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>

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

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

}  // namespace

Config ConfigFile::load() {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    const int open_error = errno;
    std::string reason;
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
    } else if (auto config = parse_config(*text); !config) {
        reason = config.error();
    } else {
        unloadable_ = false;
        return std::move(*config);
    }
    unloadable_ = true;
    log_line("Failed to load the configuration file " + path_.string() + ": " + reason +
             "; using the default configuration (the file is kept as " + path_.filename().string() +
             ".bak at the next save)");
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

    // Replacing a symbolic link would silently cut it off from the file it points at (a
    // dotfiles checkout, say), so the file behind it is the one replaced.
    std::filesystem::path target = path_;
    if (std::filesystem::is_symlink(path_, ec)) {
        if (auto resolved = std::filesystem::weakly_canonical(path_, ec); !ec) {
            target = resolved;
        }
    }

    AtomicFile file = TRY(AtomicFile::create(target));
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        TRY(file.set_mode(existing.st_mode & 07777));
    }
    TRY(file.write(*text));
    TRY(file.sync());
    if (unloadable_) {
        // Only after the new content is safely on disk, so a failure here loses nothing.
        const auto backup = with_suffix(target, ".bak");
        if (::rename(target.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
            return err("keeping the unloadable file " + target.string() + " as " + backup.string() +
                       ": " + errno_text(errno));
        }
    }
    TRY(file.commit());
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
