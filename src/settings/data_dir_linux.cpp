// The data directory on Linux follows the XDG base directory rules.
#include "settings/paths.h"

namespace deruruzo::settings {

Result<std::filesystem::path> data_dir() {
    const std::filesystem::path home = TRY(home_dir());
    std::filesystem::path base =
        absolute_env_path("XDG_DATA_HOME").value_or(home / ".local" / "share");
    return base / "deruruzo";
}

}  // namespace deruruzo::settings
