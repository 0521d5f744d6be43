#include "shell/window_state.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/atomic_file.h"

namespace deruruzo::shell {
namespace {

// A state file is a few dozen bytes; anything much larger is not ours.
constexpr std::size_t kMaxFileBytes = 4096;
// Coordinates beyond this are garbage, not a real desktop.
constexpr int kMaxCoordinate = 1'000'000;
constexpr int kMaxExtent = 65'535;
// A window counts as reachable when this much of it (or all of it, if smaller) lies on one
// display: enough to see it and drag it back.
constexpr int kMinVisible = 64;

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::optional<int> parse_int(std::string_view s) {
    int value = 0;
    const auto* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value);
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

long long area(const Rect& r) {
    return static_cast<long long>(r.width) * r.height;
}

bool shows_enough(const Rect& window, const Rect& display) {
    const Rect seen = intersection(window, display);
    return seen.width >= std::min(kMinVisible, window.width) &&
           seen.height >= std::min(kMinVisible, window.height);
}

// Shrinks a window larger than its display to the display; a shrunk side then has only one
// place where it fits.
Rect fit_size(Rect r, const Rect& display) {
    if (r.width > display.width) {
        r.width = display.width;
        r.x = display.x;
    }
    if (r.height > display.height) {
        r.height = display.height;
        r.y = display.y;
    }
    return r;
}

}  // namespace

std::optional<Rect> parse_window_state(std::string_view text) {
    enum Key { kX, kY, kWidth, kHeight, kKeys };
    constexpr std::array<std::string_view, kKeys> names = {"x", "y", "width", "height"};
    std::array<std::optional<int>, kKeys> values;

    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = trim(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto space = line.find_first_of(" \t");
        if (space == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = line.substr(0, space);
        const auto value = parse_int(trim(line.substr(space)));
        if (!value) {
            return std::nullopt;
        }
        const auto known = std::find(names.begin(), names.end(), key);
        if (known == names.end()) {
            continue;  // a key from a newer version: harmless
        }
        auto& slot = values[static_cast<std::size_t>(known - names.begin())];
        if (slot) {
            return std::nullopt;  // two answers for one key: cannot tell which is right
        }
        slot = value;
    }
    for (const auto& v : values) {
        if (!v) {
            return std::nullopt;
        }
    }
    const Rect r{*values[kX], *values[kY], *values[kWidth], *values[kHeight]};
    if (r.x < -kMaxCoordinate || r.x > kMaxCoordinate || r.y < -kMaxCoordinate ||
        r.y > kMaxCoordinate || r.width < 1 || r.width > kMaxExtent || r.height < 1 ||
        r.height > kMaxExtent) {
        return std::nullopt;
    }
    return r;
}

std::string format_window_state(const Rect& rect) {
    std::ostringstream out;
    out << "# deruruzo window geometry, in points\n"
        << "x " << rect.x << "\ny " << rect.y << "\nwidth " << rect.width << "\nheight "
        << rect.height << "\n";
    return out.str();
}

std::optional<Rect> load_window_state(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > kMaxFileBytes) {
        return std::nullopt;
    }
    text.resize(got);
    return parse_window_state(text);
}

Result<void> save_window_state(const std::filesystem::path& file, const Rect& rect) {
    const std::string text = format_window_state(rect);
    // Only its owner may change the state.
    AtomicFile out = TRY(AtomicFile::create(file, 0644));
    TRY(out.write(text));
    TRY(out.commit());
    return {};
}

Rect place_on_displays(const Rect& saved_state, std::span<const Rect> displays) {
    // A window too small to see or grab would stay that way forever, run after run.
    Rect saved = saved_state;
    saved.width = std::max(saved.width, kMinWindowWidth);
    saved.height = std::max(saved.height, kMinWindowHeight);
    if (displays.empty()) {
        return saved;
    }
    // The display showing most of the window is the one it belongs to.
    const Rect* home = nullptr;
    long long best = 0;
    for (const Rect& d : displays) {
        const long long seen = area(intersection(saved, d));
        if (seen > best) {
            best = seen;
            home = &d;
        }
    }
    if (home) {
        const Rect fitted = fit_size(saved, *home);
        if (shows_enough(fitted, *home)) {
            return fitted;
        }
    }
    const Rect& primary = displays.front();
    Rect moved = fit_size(saved, primary);
    moved.x = primary.x + (primary.width - moved.width) / 2;
    moved.y = primary.y + (primary.height - moved.height) / 2;
    return moved;
}

}  // namespace deruruzo::shell
