// The data directory on macOS is the usual place for application data.
#include "settings/paths.h"

namespace deruruzo::settings {

Result<std::filesystem::path> data_dir() {
    const std::filesystem::path home = TRY(home_dir());
    return home / "Library" / "Application Support" / "deruruzo";
}

}  // namespace deruruzo::settings
