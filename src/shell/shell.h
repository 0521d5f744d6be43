// The SDL video layer for the whole run: initialisation with the program's hints, the list
// of displays, and the per-frame event pump, which also reports SIGINT, SIGTERM and SIGHUP as
// a quit. Exactly one Shell may be alive; it lives on the
// main thread, and every Window must be destroyed before it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/frame_events.h"
#include "shell/rect.h"

namespace deruruzo::shell {

struct ShellInit {
    // Shown by the system where a name is needed (screensaver inhibitors, audio/IME dialogs).
    std::string app_name = "deruruzo";
};

class Shell {
  public:
    // SDL_Init(VIDEO) after setting the hints. The error carries SDL's own description.
    static Result<Shell> start(const ShellInit& init);

    Shell(Shell&& other) noexcept;
    Shell& operator=(Shell&&) = delete;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    // Drains all waiting events, hands each to the listener (if any) and returns what this
    // frame needs to act on. The reference stays valid until the next pump.
    const FrameEvents& pump();
    // Like pump(), but adds to what the previous pump found instead of starting afresh: for a
    // loop that must watch for a quit while its frame is not done, without losing the input
    // that frame is still to act on.
    const FrameEvents& pump_more();

    // Receives every event of every pump, before it is recorded; for a GUI library's input
    // backend. Called on the main thread inside pump(). An empty function removes it.
    void set_event_listener(std::function<void(const SDL_Event&)> listener);

    // Usable bounds (without task bars and menu bar) of the connected displays in points,
    // the primary display first. Empty when SDL cannot tell.
    std::vector<Rect> usable_displays() const;

  private:
    Shell() = default;

    bool owns_sdl_ = false;
    bool owns_hangup_ = false;  // SIGHUP's handler is ours, to restore at the end
    FrameEvents events_;
    std::function<void(const SDL_Event&)> listener_;
};

}  // namespace deruruzo::shell
