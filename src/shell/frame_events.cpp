#include "shell/frame_events.h"

#include <algorithm>

namespace deruruzo::shell {

void FrameEvents::clear() {
    windows_.clear();
    quit_ = false;
}

FrameEvents::PerWindow& FrameEvents::slot(WindowId window) {
    for (auto& w : windows_) {
        if (w.id == window) {
            return w;
        }
    }
    return windows_.emplace_back(PerWindow{.id = window});
}

const FrameEvents::PerWindow* FrameEvents::find(WindowId window) const {
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [window](const PerWindow& w) { return w.id == window; });
    return it == windows_.end() ? nullptr : &*it;
}

void FrameEvents::record(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            quit_ = true;
            break;
        case SDL_KEYDOWN:
            // Key-downs without a focused window (id 0) belong to no window.
            if (event.key.keysym.sym == SDLK_c && event.key.windowID != 0) {
                ++slot(event.key.windowID).c_presses;
            }
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                slot(event.window.windowID).close_requested = true;
            } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                slot(event.window.windowID).resized = true;
            }
            break;
        default:
            break;
    }
}

int FrameEvents::c_presses(WindowId window) const {
    const auto* w = find(window);
    return w ? w->c_presses : 0;
}

bool FrameEvents::close_requested(WindowId window) const {
    const auto* w = find(window);
    return w && w->close_requested;
}

bool FrameEvents::resized(WindowId window) const {
    const auto* w = find(window);
    return w && w->resized;
}

}  // namespace deruruzo::shell
