#include "main/capture_watch.h"

#include <span>

#include "common/log.h"

namespace deruruzo::main {

void CaptureWatch::follow(const macos_capture::CaptureHealth& health,
                          shader_panel::SampleWindow& window, rt_ring::Consumer& consumer) {
    if (health.lost == lost_) {
        return;
    }
    lost_ = health.lost;
    if (!lost_) {
        log_line("the audio capture resumed");
        return;
    }
    // The back end stopped its streams before it reported the loss, so this empties the ring
    // for good; the window is only a place to pop into before it is cleared.
    while (consumer.pop(std::span<float>(window)) > 0) {
    }
    window.fill(0.0f);
    log_line("the audio capture stopped: " + health.reason +
             "; the columns show silence until it resumes by itself");
}

}  // namespace deruruzo::main
