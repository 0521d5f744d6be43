// Where the program keeps its files: the configuration file and the data directory. Looked up
// afresh on every call from the environment, so tests can point them elsewhere. Main thread:
// getenv is not safe against concurrent setenv.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace deruruzo::settings {

// $HOME when it is an absolute path, else the password database's entry for this user.
Result<std::filesystem::path> home_dir();

// <base>/deruruzo/default-config.toml, where base is $XDG_CONFIG_HOME when it is set and
// absolute, else ~/.config. The home directory is required even when XDG_CONFIG_HOME is set.
Result<std::filesystem::path> config_file_path();

// The folder of copied images. Linux: $XDG_DATA_HOME/deruruzo when set and absolute, else
// ~/.local/share/deruruzo. macOS: ~/Library/Application Support/deruruzo.
Result<std::filesystem::path> data_dir();

// The value of an environment variable if it is set to an absolute path.
std::optional<std::filesystem::path> absolute_env_path(const char* name);

}  // namespace deruruzo::settings
