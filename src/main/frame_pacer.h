// Frame pacing of the main loop: frames start kFramePause apart. The pause after a frame's
// work is what is left of that period, so the time the GPU and the window system take to draw
// and present (long on a software rasteriser) does not stretch every frame beyond it. Main
// thread only; one per frame loop.
#pragma once

#include <chrono>
#include <optional>
#include <thread>

namespace deruruzo {

inline constexpr std::chrono::milliseconds kFramePause{33};

class FramePacer {
  public:
    using Clock = std::chrono::steady_clock;

    // Sleeps until one period after the previous pause ended (a whole period the first time).
    // A frame that overran its period does not sleep.
    void pause() {
        const auto now = Clock::now();
        const auto wake = last_wake_ ? *last_wake_ + kFramePause : now + kFramePause;
        if (wake > now) {
            std::this_thread::sleep_until(wake);
        }
        // From the actual wake-up, so periods never average below the pause.
        last_wake_ = Clock::now();
    }

  private:
    std::optional<Clock::time_point> last_wake_;
};

}  // namespace deruruzo
