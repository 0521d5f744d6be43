#include "settings/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace deruruzo::settings {

std::optional<std::filesystem::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

Result<std::filesystem::path> home_dir() {
    if (auto home = absolute_env_path("HOME")) {
        return *home;
    }
    long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return err("the home directory path cannot be found");
}

Result<std::filesystem::path> config_file_path() {
    const std::filesystem::path home = TRY(home_dir());
    std::filesystem::path base = absolute_env_path("XDG_CONFIG_HOME").value_or(home / ".config");
    return base / "deruruzo" / "default-config.toml";
}

}  // namespace deruruzo::settings
