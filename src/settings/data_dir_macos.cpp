// The data directory on macOS is the usual place for application data.
#include "settings/paths.h"

namespace deruruzo::settings {

Result<std::filesystem::path> data_dir() {
    auto home = home_dir();
    if (!home) {
        return err(home.error());
    }
    return *home / "Library" / "Application Support" / "deruruzo";
}

}  // namespace deruruzo::settings
