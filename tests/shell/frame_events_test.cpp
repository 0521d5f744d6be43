#include "shell/frame_events.h"

#include <gtest/gtest.h>

namespace deruruzo::shell {
namespace {

SDL_Event key_down(WindowId window, SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

SDL_Event window_event(WindowId window, SDL_WindowEventID what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window;
    e.window.event = what;
    return e;
}

TEST(FrameEvents, CountsCPressesPerWindowWithRepeatsAndModifiers) {
    FrameEvents events;
    events.record(key_down(1, SDLK_c));
    events.record(key_down(1, SDLK_c, KMOD_LCTRL | KMOD_LSHIFT));
    events.record(key_down(1, SDLK_c, KMOD_NONE, /*repeat=*/1));
    events.record(key_down(2, SDLK_c));
    events.record(key_down(1, SDLK_v));  // another key
    events.record(key_down(0, SDLK_c));  // no window had focus
    SDL_Event up = key_down(2, SDLK_c);
    up.type = SDL_KEYUP;
    events.record(up);

    EXPECT_EQ(events.c_presses(1), 3);
    EXPECT_EQ(events.c_presses(2), 1);
    EXPECT_EQ(events.c_presses(0), 0);
    EXPECT_EQ(events.c_presses(3), 0);
    EXPECT_FALSE(events.quit());
}

TEST(FrameEvents, RecordsCloseResizeAndQuitForTheirWindowOnly) {
    FrameEvents events;
    events.record(window_event(1, SDL_WINDOWEVENT_CLOSE));
    events.record(window_event(2, SDL_WINDOWEVENT_SIZE_CHANGED));
    events.record(window_event(2, SDL_WINDOWEVENT_MOVED));
    EXPECT_TRUE(events.close_requested(1));
    EXPECT_FALSE(events.close_requested(2));
    EXPECT_TRUE(events.resized(2));
    EXPECT_FALSE(events.resized(1));
    EXPECT_FALSE(events.quit());

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    events.record(quit);
    EXPECT_TRUE(events.quit());
}

TEST(FrameEvents, ClearForgetsThePreviousFrame) {
    FrameEvents events;
    events.record(key_down(1, SDLK_c));
    events.record(window_event(1, SDL_WINDOWEVENT_CLOSE));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    events.record(quit);
    events.clear();
    EXPECT_EQ(events.c_presses(1), 0);
    EXPECT_FALSE(events.close_requested(1));
    EXPECT_FALSE(events.quit());
}

}  // namespace
}  // namespace deruruzo::shell
