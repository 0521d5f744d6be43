#include "shell/shell.h"

#include <SDL.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include "shell/window.h"

namespace deruruzo::shell {
namespace {

// SDL's video layer is process-wide, so a second Shell would tear it down under the first.
// The compare-exchange in start() pairs with the store(false) in ~Shell() (or in start()
// after a failed SDL_Init); it guards only itself, no other data.
std::atomic<bool> g_alive{false};

// Set by the SIGHUP handler, taken by pump(). A lock-free atomic is safe to store from a
// signal handler; it carries no other data, so relaxed order is enough.
std::atomic<bool> g_hangup{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_hangup(int) {
    g_hangup.store(true, std::memory_order_relaxed);
}

// A closed terminal or a logout ends the run like SIGTERM does (SDL handles only SIGINT and
// SIGTERM): the frame loop sees a quit and saves its state. Like SDL, only a signal still at
// its default action is taken over, so `nohup` and a parent's choice are respected.
bool catch_hangup() {
    struct sigaction current {};
    if (sigaction(SIGHUP, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
        return false;
    }
    struct sigaction ours {};
    ours.sa_handler = on_hangup;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    g_hangup.store(false, std::memory_order_relaxed);
    return sigaction(SIGHUP, &ours, nullptr) == 0;
}

void release_hangup() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGHUP, &fallback, nullptr);
}

void set_hints(const ShellInit& init) {
    SDL_SetHint(SDL_HINT_APP_NAME, init.app_name.c_str());
    // A visualiser runs for hours next to other work: the screen may still blank and a
    // compositor keeps compositing (SDL's defaults are meant for full-screen games).
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The first click on an unfocused window must already start a drag.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // SIGINT and SIGTERM arrive as SDL_QUIT so the run ends normally and saves its state.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");
}

}  // namespace

Result<Shell> Shell::start(const ShellInit& init) {
    bool expected = false;
    if (!g_alive.compare_exchange_strong(expected, true)) {
        return err("the window system is already started");
    }
    set_hints(init);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::string why = SDL_GetError();
        g_alive.store(false);
        return err("cannot start the window system: " + why);
    }
    // Without a display SDL falls back to drivers that show nothing; a visualiser that
    // nobody can see is a failure to start, unless someone asked for it by name.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const bool invisible = driver == "offscreen" || driver == "dummy";
    if (invisible && std::getenv("SDL_VIDEODRIVER") == nullptr) {
        SDL_Quit();
        g_alive.store(false);
        return err(
            "no display to open a window on (neither X11 nor Wayland answers; is "
            "DISPLAY or WAYLAND_DISPLAY set?)");
    }
    Shell shell;
    shell.owns_sdl_ = true;
    shell.owns_hangup_ = catch_hangup();
    return shell;
}

Shell::Shell(Shell&& other) noexcept
    : owns_sdl_(std::exchange(other.owns_sdl_, false)),
      owns_hangup_(std::exchange(other.owns_hangup_, false)),
      events_(std::move(other.events_)),
      listener_(std::move(other.listener_)) {}

Shell::~Shell() {
    if (owns_hangup_) {
        release_hangup();
    }
    if (owns_sdl_) {
        SDL_Quit();
        g_alive.store(false);
    }
}

const FrameEvents& Shell::pump() {
    events_.clear();
    return pump_more();
}

const FrameEvents& Shell::pump_more() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        follow_drag(event);
        if (listener_) {
            listener_(event);
        }
        events_.record(event);
    }
    if (g_hangup.exchange(false, std::memory_order_relaxed)) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        events_.record(quit);
    }
    return events_;
}

void Shell::set_event_listener(std::function<void(const SDL_Event&)> listener) {
    listener_ = std::move(listener);
}

std::vector<Rect> Shell::usable_displays() const {
    std::vector<Rect> displays;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(i, &r) == 0 && r.w > 0 && r.h > 0) {
            displays.push_back(Rect{r.x, r.y, r.w, r.h});
        }
    }
    return displays;
}

}  // namespace deruruzo::shell
