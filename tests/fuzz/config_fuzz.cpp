// libFuzzer target for the configuration loader: any text either fails with a message or gives
// a configuration that survives writing and reading back unchanged, and loading it as a file
// gives the same answer and leaves the file as it was. A broken promise aborts, which the fuzzer
// reports with the input. One thread; the scratch directory lives as long as the process.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/posix_file.h"
#include "settings/config_file.h"
#include "settings/config_toml.h"

namespace deruruzo::settings {
namespace {

std::filesystem::path& scratch_dir() {
    static std::filesystem::path dir;
    return dir;
}

[[noreturn]] void broken(const std::string& what, std::string_view input) {
    log_line("config_fuzz: " + what + "; input " + quoted(input.substr(0, 400)));
    std::abort();
}

// Equal, with every NaN equal to every other (the file spells them all "nan").
bool same_colour(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

bool same_config(const Config& a, const Config& b) {
    if (a.columns.size() != b.columns.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.columns.size(); ++i) {
        const ColumnType& x = a.columns[i];
        const ColumnType& y = b.columns[i];
        for (std::size_t k = 0; k < 3; ++k) {
            if (!same_colour(x.config.background_color[k], y.config.background_color[k])) {
                return false;
            }
        }
        if (x.kind != y.kind || x.config.image_path != y.config.image_path ||
            x.config.shader_src != y.config.shader_src ||
            x.config.shader_error != y.config.shader_error) {
            return false;
        }
    }
    return true;
}

// Runs `load` with standard error sent nowhere: an unloadable file is reported there, once
// per input.
Config quiet_load(ConfigFile& file) {
    UniqueFd saved(::dup(STDERR_FILENO));
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ::dup2(null.get(), STDERR_FILENO);
    Config loaded = file.load();
    ::dup2(saved.get(), STDERR_FILENO);
    return loaded;
}

void check_round_trip(std::string_view text, const Config& parsed) {
    const Result<std::string> written = to_toml(parsed);
    if (!written) {
        broken("a parsed configuration could not be written: " + written.error(), text);
    }
    const Result<Config> back = parse_config(*written);
    if (!back) {
        broken("the written configuration does not parse: " + back.error(), text);
    }
    if (!same_config(parsed, *back)) {
        broken("writing and reading back changed the configuration", text);
    }
    const Result<std::string> again = to_toml(*back);
    if (!again || *again != *written) {
        broken("writing the read-back configuration gave different text", text);
    }
}

void check_file_load(std::string_view text, const Result<Config>& parsed) {
    const std::filesystem::path path = scratch_dir() / "default-config.toml";
    {
        // A fresh file each time: truncating one makes ext4 flush it at close, which would
        // spend most of the run waiting for the disk.
        ::unlink(path.c_str());
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid() || !write_all(fd.get(), text).ok()) {
            broken("cannot write the scratch file " + path.string(), text);
        }
    }
    ConfigFile file(path);
    const Config loaded = quiet_load(file);
    if (parsed ? !same_config(loaded, *parsed) || file.backup_pending()
               : loaded != default_config() || !file.backup_pending()) {
        broken("loading the file disagrees with parsing its text", text);
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const Result<std::string> after = read_all(fd.get(), text.size() + 1);
    if (!after || *after != text) {
        broken("loading changed the file", text);
    }
}

}  // namespace
}  // namespace deruruzo::settings

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    char pattern[] = "/tmp/deruruzo-config-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        deruruzo::log_line("config_fuzz: cannot make a scratch directory");
        std::abort();
    }
    deruruzo::settings::scratch_dir() = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(deruruzo::settings::scratch_dir(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace deruruzo::settings;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const deruruzo::Result<Config> parsed = parse_config(text);
    if (parsed) {
        check_round_trip(text, *parsed);
    } else if (parsed.error().empty()) {
        broken("a refusal without a reason", text);
    }
    check_file_load(text, parsed);
    return 0;
}
