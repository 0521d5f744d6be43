// The configuration file: loading at start-up, saving at the configuration window's save
// points. Main thread only; the files are read and written synchronously.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "settings/config.h"

namespace deruruzo::settings {

// One configuration file and what this process knows about it: the bytes it last read or
// wrote there, and whether the file it found could be loaded. A save never destroys a version
// the program did not write itself: a file that could not be loaded, or that another program
// changed since, is first kept under a free backup name ("<name>.bak", then "<name>.bak.1", …;
// an older backup is never replaced).
class ConfigFile {
  public:
    explicit ConfigFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Never fails. First removes temporary files that interrupted saves left next to the file.
    // A missing file is created (with its directory) holding the default configuration,
    // silently giving the default if that fails. A file that cannot be read or is invalid is
    // left untouched: one line on stderr names it, the reason and the backup name it will get,
    // and the default configuration is returned.
    Config load();

    // Replaces the file atomically: a temporary file in the same directory is written, synced
    // and renamed over it. A version that must be kept gets a hard link under the backup name
    // before that rename, so the configuration's name always holds a complete file; keeping
    // another program's version is said on one line of stderr. A new file gets 0666 before
    // the umask, an existing one keeps its permission bits; a symbolic link is followed and
    // stays a link. The error names the failed step and the system's reason; nothing is lost
    // on failure.
    Result<void> save(const Config& config);

    // True between a failed load of an existing file and the next successful save.
    bool backup_pending() const { return unloadable_; }

    // Called once in each save right before the new file replaces the old one, after any
    // backup is in place; lets a test look at the directory at that moment.
    void set_before_replace(std::function<void()> hook) { before_replace_ = std::move(hook); }

  private:
    std::filesystem::path path_;
    bool unloadable_ = false;
    // What this process last read from or wrote to the file; empty when it never did.
    std::optional<std::string> known_;
    // The backup name the load's message promised for an unloadable file.
    std::filesystem::path announced_backup_;
    std::function<void()> before_replace_;
};

// Loads the file at config_file_path(); without a home directory, the default configuration.
Config get_config();

// Saves to config_file_path(); a failure is one line on stderr and nothing else.
void save_config(const Config& config);

}  // namespace deruruzo::settings
