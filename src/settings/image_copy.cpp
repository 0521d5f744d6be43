#include "settings/image_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/posix_file.h"
#include "common/utf8.h"
#include "settings/paths.h"

namespace deruruzo::settings {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

}  // namespace

Result<void> setup() {
    const std::filesystem::path dir = TRY(data_dir());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return err("cannot create the data directory " + dir.string() + ": " + ec.message());
    }
    return {};
}

std::string copy_name(const std::filesystem::path& source, std::uint64_t millis) {
    const std::filesystem::path name = source.filename();
    std::string stem;
    std::string extension;
    if (!name.empty() && name != "." && name != "..") {
        stem = name.stem().string();
        const std::string dotted = name.extension().string();
        // "name." has an empty extension, which would give "name_T."; treat it as none.
        if (dotted.size() > 1) {
            extension = dotted.substr(1);
        }
    }
    if (stem.empty() || !is_valid_utf8(stem)) {
        stem = "image";
    }
    if (extension.empty() || !is_valid_utf8(extension)) {
        extension = "png";
    }
    // Appended, not `"_" + std::string`: GCC 12 at -O3 misreads that as an overlapping copy.
    std::string suffix = "_";
    suffix += std::to_string(millis);
    suffix += '.';
    suffix += extension;
    if (stem.size() + suffix.size() > kMaxNameBytes && suffix.size() < kMaxNameBytes) {
        stem = std::string(utf8_prefix(stem, kMaxNameBytes - suffix.size()));
        if (stem.empty()) {
            stem = "image";
        }
    }
    return stem + suffix;
}

std::uint64_t unix_millis_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis > 0 ? static_cast<std::uint64_t>(millis) : 0;
}

Result<std::filesystem::path> copy_image_to(const std::filesystem::path& source,
                                            const std::filesystem::path& dir,
                                            std::uint64_t millis) {
    const std::filesystem::path dest = dir / copy_name(source, millis);
    const auto fail = [&](const std::string& why) {
        return err(
            one_line("cannot copy " + source.string() + " to " + dest.string() + ": " + why));
    };

    Result<UniqueFd> opened = open_regular_file(source.c_str());
    if (!opened) {
        return fail("opening the source: " + opened.error());
    }
    const UniqueFd in = std::move(opened).value();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        return fail("reading the source: " + errno_text(errno));
    }

    auto out = AtomicFile::create(dest);
    if (!out) {
        return fail(out.error());
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("reading the source: " + errno_text(errno));
        }
        if (n == 0) {
            break;
        }
        if (auto r = out->write({buf, static_cast<std::size_t>(n)}); !r) {
            return fail(r.error());
        }
    }
    // The rwx bits only: set-id and sticky bits mean nothing on a picture.
    if (auto r = out->set_mode(st.st_mode & 0777); !r) {
        return fail(r.error());
    }
    if (auto r = out->commit(); !r) {
        return fail(r.error());
    }
    return dest;
}

Result<std::filesystem::path> copy_image_to_app_dir(const std::filesystem::path& source) {
    return copy_image_to(source, TRY(data_dir()), unix_millis_now());
}

}  // namespace deruruzo::settings
