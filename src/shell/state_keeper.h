// Keeps the main window's geometry between runs: restores it at start, saves it every
// 30 seconds while it changes and once more at the end. Main thread only; owns nothing
// but the file path and the last state written.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>

#include "common/result.h"
#include "shell/rect.h"

namespace deruruzo::shell {

class WindowStateKeeper {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kSavePeriod{30};

    // `file` is the state file; its directory must exist (the data directory).
    WindowStateKeeper(std::filesystem::path file, Clock::time_point now);

    // The saved geometry placed onto the current displays (primary first), or nothing when
    // there is no usable saved state: the window then opens at its default place and size.
    std::optional<Rect> restore(std::span<const Rect> displays);

    // Call once per frame. Writes `current` when a save period has passed since the last
    // attempt and it differs from what the file holds. A failed write is retried at the
    // next period, not every frame.
    Result<void> tick(const Rect& current, Clock::time_point now);

    // Writes `current` now unless the file already holds it (the end of the run).
    Result<void> save(const Rect& current);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    Clock::time_point last_attempt_;
    std::optional<Rect> on_disk_;
};

}  // namespace deruruzo::shell
