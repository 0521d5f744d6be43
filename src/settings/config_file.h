// The configuration file: loading at start-up, saving at the configuration window's save
// points. Main thread only; the files are read and written synchronously.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "settings/config.h"

namespace deruruzo::settings {

// One configuration file and what this process knows about it. A file that exists but could
// not be loaded is remembered, so that the next save moves it aside to "<name>.bak" (replacing
// an older one) instead of destroying a hand-edited file with a typo.
class ConfigFile {
  public:
    explicit ConfigFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Never fails. A missing file is created (with its directory) holding the default
    // configuration, silently giving the default if that fails. A file that cannot be read or
    // is invalid is left untouched: one line on stderr names it and the reason, and the default
    // configuration is returned.
    Config load();

    // Replaces the file atomically: a temporary file in the same directory is written, synced
    // and renamed over it. A new file gets 0666 before the umask, an existing one keeps its
    // permission bits; a symbolic link is followed and stays a link. The error names the
    // failed step and the system's reason.
    Result<void> save(const Config& config);

  private:
    std::filesystem::path path_;
    bool unloadable_ = false;
};

// Loads the file at config_file_path(); without a home directory, the default configuration.
Config get_config();

// Saves to config_file_path(); a failure is one line on stderr and nothing else.
void save_config(const Config& config);

}  // namespace deruruzo::settings
