// What happened since the previous frame, per window: the C key, close requests, resizes,
// and whether the program should quit. Filled by the shell's event pump on the main thread
// and read there until the next pump; plain value.
#pragma once

#include <SDL_events.h>

#include <cstdint>
#include <vector>

namespace deruruzo::shell {

using WindowId = std::uint32_t;

class FrameEvents {
  public:
    // Forgets the previous frame; keeps the storage, so a frame allocates nothing new.
    void clear();
    // Takes note of one event.
    void record(const SDL_Event& event);

    // Presses of C (key-downs, auto-repeats included, any modifiers) while `window` had
    // keyboard focus.
    int c_presses(WindowId window) const;
    // The user asked the window system to close `window` (its close button, Alt+F4, ...).
    bool close_requested(WindowId window) const;
    // The window's size changed, so its surface must be reconfigured.
    bool resized(WindowId window) const;
    // The user quit: last window closed, Cmd+Q, SIGINT, SIGTERM or SIGHUP.
    bool quit() const { return quit_; }

  private:
    struct PerWindow {
        WindowId id = 0;
        int c_presses = 0;
        bool close_requested = false;
        bool resized = false;
    };
    PerWindow& slot(WindowId window);
    const PerWindow* find(WindowId window) const;

    std::vector<PerWindow> windows_;
    bool quit_ = false;
};

}  // namespace deruruzo::shell
