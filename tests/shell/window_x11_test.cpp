// Real windows on a private X server with a window manager: what the window system sees of
// our windows, and what the event pump reports of the user's input.
#include <SDL_video.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"
#include "shell/state_keeper.h"
#include "shell/window.h"
#include "shell/window_state.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "support/x_close.h"
#include "support/x_session.h"

namespace deruruzo::shell {
namespace {

using test::poll_until;
using test::run;
using namespace std::chrono_literals;

// 256x256 icon whose first pixel is opaque pure red, the rest a gradient.
std::vector<std::uint8_t> make_icon() {
    std::vector<std::uint8_t> px(256 * 256 * 4);
    for (std::size_t i = 0; i < 256 * 256; ++i) {
        px[i * 4 + 0] = static_cast<std::uint8_t>(i % 256);
        px[i * 4 + 1] = static_cast<std::uint8_t>(i / 256);
        px[i * 4 + 2] = 0x40;
        px[i * 4 + 3] = 0xff;
    }
    px[0] = 0xff;
    px[1] = 0;
    px[2] = 0;
    return px;
}

class X11Window : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A window manager that never maps our window would block SDL_ShowWindow forever;
        // end the test program instead (its X session stops with it).
        ::alarm(120);
    }
    static void TearDownTestSuite() { session_.reset(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::start_shared_session(session_));
        auto started = Shell::start({});
        ASSERT_TRUE(started.ok()) << started.error();
        shell_.emplace(std::move(started).value());
    }
    void TearDown() override {
        windows_.clear();
        shell_.reset();
    }

    // The main window as the program describes it.
    WindowDesc main_desc() {
        WindowDesc d;
        d.title = "deruruzo";
        d.width_points = 800;
        d.height_points = 600;
        d.decorated = false;
        d.always_on_top = true;
        d.icon = &icon_view_;
        d.drag_anywhere = true;
        d.min_width_points = kMinWindowWidth;
        d.min_height_points = kMinWindowHeight;
        return d;
    }
    WindowDesc settings_desc() {
        WindowDesc d;
        d.title = "Settings";
        d.width_points = 400;
        d.height_points = 500;
        d.always_on_top = true;
        return d;
    }

    // Opens a window and waits until the window manager has mapped it.
    Window& open(const WindowDesc& desc) {
        auto made = Window::create(*shell_, desc);
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
        if (!made.ok()) {
            throw std::runtime_error("no window");
        }
        windows_.push_back(std::make_unique<Window>(std::move(made).value()));
        Window& w = *windows_.back();
        const std::string id = std::to_string(xid(w));
        EXPECT_TRUE(poll_until([&] {
            shell_->pump();
            return run("xwininfo -id " + id).find("IsViewable") != std::string::npos;
        }));
        pump_for(200ms);  // let the manager finish placing it
        return w;
    }

    static std::uint64_t xid(Window& w) {
        auto source = w.native_surface_source();
        EXPECT_TRUE(source.ok()) << (source.ok() ? "" : source.error());
        const auto* x = source.ok() ? std::get_if<XlibSource>(&*source) : nullptr;
        EXPECT_NE(x, nullptr) << "not an X11 window";
        return x ? x->window : 0;
    }

    void pump_for(std::chrono::milliseconds d) {
        poll_until(
            [&] {
                shell_->pump();
                return false;
            },
            d);
    }

    // Focuses the window through the manager and waits until SDL knows it.
    void focus(Window& w) {
        run("xdotool windowactivate --sync " + std::to_string(xid(w)));
        ASSERT_TRUE(poll_until([&] {
            shell_->pump();
            return (SDL_GetWindowFlags(w.sdl()) & SDL_WINDOW_INPUT_FOCUS) != 0;
        }));
    }

    static inline std::unique_ptr<test::XSession> session_;
    std::vector<std::uint8_t> icon_ = make_icon();
    RgbaView icon_view_{256, 256, icon_};
    std::optional<Shell> shell_;
    std::vector<std::unique_ptr<Window>> windows_;
};

TEST_F(X11Window, MainWindowIsBorderlessOnTopWithTitleSizeAndIcon) {
    Window& w = open(main_desc());
    const std::string id = std::to_string(xid(w));

    const std::string info = run("xwininfo -id " + id);
    EXPECT_NE(info.find("Width: 800"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 600"), std::string::npos) << info;
    EXPECT_EQ(w.width_points(), 800);
    EXPECT_EQ(w.height_pixels(), 600);
    EXPECT_FLOAT_EQ(w.pixels_per_point(), 1.0f);  // X11 has no point scaling

    EXPECT_EQ(run("xprop -id " + id + " -notype _NET_WM_NAME"), "_NET_WM_NAME = \"deruruzo\"\n");
    // flags, functions, decorations: the decorations field is 0.
    const std::string motif = run("xprop -id " + id + " -notype _MOTIF_WM_HINTS");
    EXPECT_NE(motif.find("= 0x2, 0x0, 0x0"), std::string::npos) << motif;
    const std::string state = run("xprop -id " + id + " -notype _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    // Width, height and the first pixel as ARGB.
    const std::string icon =
        run("xprop -id " + id + " -notype -f _NET_WM_ICON 32c ' $0 $1 $2\\n' _NET_WM_ICON");
    EXPECT_EQ(icon, "_NET_WM_ICON 256 256 4294901760\n");  // 0xffff0000
}

TEST_F(X11Window, DecoratedWindowKeepsItsFrame) {
    Window& w = open(settings_desc());
    const std::string id = std::to_string(xid(w));
    EXPECT_EQ(run("xprop -id " + id + " -notype WM_NAME"), "WM_NAME = \"Settings\"\n");
    // Openbox frames a decorated window: its frame extents are non-zero.
    const std::string extents = run("xprop -id " + id + " -notype _NET_FRAME_EXTENTS");
    EXPECT_EQ(extents.find("= 0, 0, 0, 0"), std::string::npos) << extents;
    EXPECT_NE(extents.find("="), std::string::npos) << extents;
}

TEST_F(X11Window, CKeyIsReportedForTheFocusedWindowOnly) {
    Window& main = open(main_desc());
    Window& settings = open(settings_desc());

    struct Press {
        Window* target;
        const char* keys;
    };
    for (const Press p : {Press{&main, "c"}, Press{&main, "shift+c"}, Press{&main, "ctrl+c"},
                          Press{&settings, "c"}}) {
        focus(*p.target);
        Window& other = p.target == &main ? settings : main;
        run(std::string("xdotool key ") + p.keys);
        int seen = 0;
        int elsewhere = 0;
        EXPECT_TRUE(poll_until([&] {
            const auto& e = shell_->pump();
            seen += e.c_presses(p.target->id());
            elsewhere += e.c_presses(other.id());
            return seen > 0;
        })) << p.keys;
        EXPECT_EQ(seen, 1) << p.keys;
        EXPECT_EQ(elsewhere, 0) << p.keys;
    }

    // Other keys are not C.
    focus(main);
    run("xdotool key v x");
    int seen = 0;
    pump_for(300ms);
    poll_until(
        [&] {
            seen += shell_->pump().c_presses(main.id());
            return false;
        },
        300ms);
    EXPECT_EQ(seen, 0);
}

// A frame loop that cannot act yet keeps collecting: input is added up until a plain pump
// starts a new frame.
TEST_F(X11Window, PumpingMoreAddsToTheFrameAndAPlainPumpStartsAfresh) {
    Window& main = open(main_desc());
    focus(main);
    auto presses_after = [&](const char* keys, auto pump) {
        run(std::string("xdotool key ") + keys);
        int count = 0;
        poll_until(
            [&] {
                count = pump().c_presses(main.id());
                return false;
            },
            300ms);
        return count;
    };
    const auto plain = [&]() -> const FrameEvents& { return shell_->pump(); };
    const auto more = [&]() -> const FrameEvents& { return shell_->pump_more(); };
    EXPECT_EQ(presses_after("c", plain), 0) << "every pump after the press starts afresh";
    run("xdotool key c");
    ASSERT_TRUE(poll_until([&] { return shell_->pump().c_presses(main.id()) > 0; }));
    EXPECT_EQ(presses_after("c c", more), 3);
    EXPECT_EQ(presses_after("v", plain), 0);
}

TEST_F(X11Window, CloseRequestIsReportedPerWindowAndTheLastOneQuits) {
    Window& main = open(main_desc());
    Window& settings = open(settings_desc());

    ASSERT_TRUE(test::request_close(xid(settings)));
    bool closed = false;
    bool quit = false;
    bool main_closed = false;
    EXPECT_TRUE(poll_until([&] {
        const auto& e = shell_->pump();
        closed = closed || e.close_requested(settings.id());
        main_closed = main_closed || e.close_requested(main.id());
        quit = quit || e.quit();
        return closed;
    }));
    pump_for(200ms);
    EXPECT_FALSE(main_closed);
    EXPECT_FALSE(quit) << "closing one of two windows must not quit";

    // The window is only asked; it stays until its owner destroys it.
    EXPECT_NE(run("xwininfo -id " + std::to_string(xid(settings))).find("IsViewable"),
              std::string::npos);
    windows_.pop_back();

    ASSERT_TRUE(test::request_close(xid(main)));
    EXPECT_TRUE(poll_until([&] {
        const auto& e = shell_->pump();
        main_closed = main_closed || e.close_requested(main.id());
        quit = quit || e.quit();
        return main_closed && quit;
    }));
}

TEST_F(X11Window, InterruptTerminateAndHangupSignalsArriveAsQuit) {
    open(main_desc());
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        pump_for(50ms);
        std::raise(sig);
        EXPECT_TRUE(poll_until([&] { return shell_->pump().quit(); })) << sig;
    }
}

// The hangup handler is the shell's only while it runs, and never replaces a choice made
// before it started (`nohup` ignores SIGHUP).
TEST_F(X11Window, TheHangupSignalIsLeftAsTheShellFoundIt) {
    auto disposition = [] {
        struct sigaction now {};
        sigaction(SIGHUP, nullptr, &now);
        return now.sa_handler;
    };
    EXPECT_NE(disposition(), SIG_DFL) << "caught while the shell runs";
    shell_.reset();
    EXPECT_EQ(disposition(), SIG_DFL) << "given back when it ends";

    std::signal(SIGHUP, SIG_IGN);
    auto started = Shell::start({});
    ASSERT_TRUE(started.ok()) << started.error();
    shell_.emplace(std::move(started).value());
    EXPECT_EQ(disposition(), SIG_IGN);
    std::raise(SIGHUP);
    EXPECT_FALSE(shell_->pump().quit());
    shell_.reset();
    EXPECT_EQ(disposition(), SIG_IGN);
    std::signal(SIGHUP, SIG_DFL);
}

TEST_F(X11Window, DraggingTheContentMovesTheBorderlessWindow) {
    WindowDesc desc = main_desc();
    desc.placement = Rect{100, 100, 800, 600};
    Window& w = open(desc);
    ASSERT_EQ(w.rect().x, 100);
    ASSERT_EQ(w.rect().y, 100);

    // Another window on top of nothing, unfocused: the first press must already drag.
    Window& other = open(settings_desc());
    focus(other);
    SDL_SetWindowPosition(other.sdl(), 1000, 700);
    pump_for(200ms);

    // xdotool runs beside the pump: the press must be handled while the button is down.
    std::thread drag([] {
        run("xdotool mousemove 300 300 sleep 0.3 mousedown 1 sleep 0.3 mousemove 350 330 "
            "sleep 0.1 mousemove 420 380 sleep 0.3 mouseup 1");
    });
    pump_for(2000ms);
    drag.join();
    EXPECT_TRUE(poll_until([&] {
        shell_->pump();
        return w.rect().x == 220 && w.rect().y == 180;
    })) << "window at "
        << w.rect().x << "," << w.rect().y;
}

TEST_F(X11Window, GeometrySavedAtTheEndIsRestoredAtTheNextStart) {
    const test::TempDir dir("shell-state");
    ASSERT_FALSE(dir.path().empty());
    const std::filesystem::path file = dir / "window-state.txt";
    const auto now = WindowStateKeeper::Clock::now();
    {
        WindowStateKeeper keeper(file, now);
        ASSERT_FALSE(keeper.restore(shell_->usable_displays()).has_value());
        Window& w = open(main_desc());
        SDL_SetWindowPosition(w.sdl(), 210, 130);
        SDL_SetWindowSize(w.sdl(), 640, 480);
        ASSERT_TRUE(poll_until([&] {
            shell_->pump();
            return w.rect() == Rect{210, 130, 640, 480};
        })) << w.rect().x
            << "," << w.rect().y << " " << w.width_points() << "x" << w.height_points();
        ASSERT_TRUE(keeper.save(w.rect()).ok());
        windows_.clear();
    }
    WindowStateKeeper keeper(file, now);
    WindowDesc desc = main_desc();
    desc.placement = keeper.restore(shell_->usable_displays());
    ASSERT_EQ(desc.placement, (Rect{210, 130, 640, 480}));
    Window& w = open(desc);
    EXPECT_EQ(w.rect(), (Rect{210, 130, 640, 480}));
}

TEST_F(X11Window, TheMainWindowStaysLargeEnoughToSeeAndGrab) {
    WindowDesc desc = main_desc();
    desc.placement = Rect{100, 100, 1, 1};
    Window& w = open(desc);
    EXPECT_EQ(w.width_points(), kMinWindowWidth);
    EXPECT_EQ(w.height_points(), kMinWindowHeight);

    SDL_SetWindowSize(w.sdl(), 20, 10);
    pump_for(300ms);
    EXPECT_EQ(w.width_points(), kMinWindowWidth);
    EXPECT_EQ(w.height_points(), kMinWindowHeight);
    // The window manager knows the limit too, so the user cannot drag the window smaller.
    const std::string hints = run("xprop -id " + std::to_string(xid(w)) + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 160 by 120"), std::string::npos) << hints;
    const std::string info = run("xwininfo -id " + std::to_string(xid(w)));
    EXPECT_NE(info.find("Width: 160"), std::string::npos) << info;
}

TEST_F(X11Window, DisplaysAreTheXScreen) {
    const auto displays = shell_->usable_displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].x, 0);
    EXPECT_EQ(displays[0].y, 0);
    EXPECT_GT(displays[0].width, 0);
    EXPECT_LE(displays[0].width, 1280);
    EXPECT_LE(displays[0].height, 1024);
}

TEST_F(X11Window, OnlyOneShellAtATimeAndABadIconIsRefused) {
    auto second = Shell::start({});
    ASSERT_FALSE(second.ok());

    std::vector<std::uint8_t> short_pixels(10);
    RgbaView bad{256, 256, short_pixels};
    WindowDesc desc = main_desc();
    desc.icon = &bad;
    auto made = Window::create(*shell_, desc);
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().find("icon"), std::string::npos) << made.error();
}

// No X server at that address: the start fails with SDL's own explanation and leaves
// nothing behind that would stop a later start.
TEST_F(X11Window, FailedStartCarriesTheReasonAndAllowsARetry) {
    shell_.reset();
    const std::string display = std::getenv("DISPLAY");
    ::setenv("DISPLAY", ":4321", 1);
    auto failed = Shell::start({});
    ::setenv("DISPLAY", display.c_str(), 1);
    ASSERT_FALSE(failed.ok());
    const std::string prefix = "cannot start the window system: ";
    EXPECT_EQ(failed.error().rfind(prefix, 0), 0u) << failed.error();
    EXPECT_GT(failed.error().size(), prefix.size()) << "no reason given";

    auto retried = Shell::start({});
    EXPECT_TRUE(retried.ok()) << retried.error();
}

}  // namespace
}  // namespace deruruzo::shell
