#include "shell/state_keeper.h"

#include <utility>

#include "shell/window_state.h"

namespace deruruzo::shell {

WindowStateKeeper::WindowStateKeeper(std::filesystem::path file, Clock::time_point now)
    : file_(std::move(file)), last_attempt_(now) {}

std::optional<Rect> WindowStateKeeper::restore(std::span<const Rect> displays) {
    on_disk_ = load_window_state(file_);
    if (!on_disk_) {
        return std::nullopt;
    }
    return place_on_displays(*on_disk_, displays);
}

Result<void> WindowStateKeeper::tick(const Rect& current, Clock::time_point now) {
    if (now - last_attempt_ < kSavePeriod) {
        return {};
    }
    last_attempt_ = now;
    return save(current);
}

Result<void> WindowStateKeeper::save(const Rect& current) {
    if (on_disk_ == current) {
        return {};
    }
    auto saved = save_window_state(file_, current);
    if (saved) {
        on_disk_ = current;
    }
    return saved;
}

}  // namespace deruruzo::shell
