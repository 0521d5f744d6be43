// The Settings window on a private X server with a window manager: what the window system
// sees of it, and how clicks, typing and close requests reach the program.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "gpu/context.h"
#include "gui/settings_window.h"
#include "shell/shell.h"
#include "shell/window.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "support/x_close.h"
#include "support/x_session.h"

// Last: it brings Xlib, whose macros (None, Bool, ...) clash with the headers above.
#include <SDL_syswm.h>

namespace deruruzo::gui {
namespace {

using test::poll_until;
using test::run;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsWindowX11 : public ::testing::Test {
  protected:
    static void TearDownTestSuite() { session_.reset(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::start_shared_session(session_));
        ASSERT_FALSE(dir_.path().empty());
        auto started = shell::Shell::start({});
        ASSERT_TRUE(started.ok()) << started.error();
        shell_.emplace(std::move(started).value());
        auto gpu = gpu::Context::create();
        ASSERT_TRUE(gpu.ok()) << gpu.error();
        gpu_.emplace(std::move(gpu).value());
        auto settings = SettingsWindow::create(*shell_, *gpu_, dir_ / "imgui.ini");
        ASSERT_TRUE(settings.ok()) << settings.error();
        settings_.emplace(std::move(settings).value());
        shell_->set_event_listener([this](const SDL_Event& e) { settings_->process_event(e); });
    }
    void TearDown() override {
        if (shell_) {
            shell_->set_event_listener({});
        }
        settings_.reset();
        main_.reset();
        gpu_.reset();
        shell_.reset();
    }

    // One frame of the program: pump, then the Settings window with `draw` as its content.
    const shell::FrameEvents& step(const std::function<void()>& draw = [] {}) {
        const shell::FrameEvents& events = shell_->pump();
        Result<void> drawn = settings_->frame(events, draw);
        EXPECT_TRUE(drawn.ok()) << drawn.error();
        return events;
    }

    // Frames until the window manager shows the Settings window; its X window id.
    std::string open_settings(const std::function<void()>& draw = [] {}) {
        step(draw);
        const std::string id = std::to_string(settings_xid());
        EXPECT_TRUE(poll_until([&] {
            step(draw);
            return run("xwininfo -id " + id).find("IsViewable") != std::string::npos;
        }));
        poll_until(
            [&] {
                step(draw);
                return false;
            },
            300ms);  // let the manager finish placing it
        return id;
    }

    uint64_t settings_xid() const {
        const std::optional<shell::WindowId> id = settings_->window_id();
        if (!id) {
            ADD_FAILURE() << "the Settings window is not open";
            return 0;
        }
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(SDL_GetWindowFromID(*id), &info) ||
            info.subsystem != SDL_SYSWM_X11) {
            ADD_FAILURE() << "not an X11 window";
            return 0;
        }
        return info.info.x11.window;
    }

    // Focuses an X window through the manager and runs frames until SDL knows it.
    void focus(const std::string& xid, shell::WindowId window, const std::function<void()>& draw) {
        run("xdotool windowactivate --sync " + xid);
        EXPECT_TRUE(poll_until([&] {
            step(draw);
            return (SDL_GetWindowFlags(SDL_GetWindowFromID(window)) & SDL_WINDOW_INPUT_FOCUS) != 0;
        }));
    }

    // The inner area's top-left corner on the screen.
    static std::pair<int, int> origin(const std::string& xid) {
        const std::string info = run("xwininfo -id " + xid);
        const auto value = [&](const std::string& key) {
            const auto at = info.find(key);
            return at == std::string::npos ? -1 : std::stoi(info.substr(at + key.size()));
        };
        return {value("Absolute upper-left X:"), value("Absolute upper-left Y:")};
    }

    static inline std::unique_ptr<test::XSession> session_;
    test::TempDir dir_{"gui-x11"};
    std::optional<shell::Shell> shell_;
    std::optional<gpu::Context> gpu_;
    std::optional<SettingsWindow> settings_;
    std::optional<shell::Window> main_;
};

TEST_F(SettingsWindowX11, OpensDecoratedOnTopWithTitleAndSize) {
    int draws = 0;
    const std::string id = open_settings([&] { ++draws; });
    EXPECT_GT(draws, 0);

    const std::string info = run("xwininfo -id " + id);
    EXPECT_NE(info.find("Width: 400"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 500"), std::string::npos) << info;
    EXPECT_EQ(run("xprop -id " + id + " -notype WM_NAME"), "WM_NAME = \"Settings\"\n");
    const std::string state = run("xprop -id " + id + " -notype _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    // Openbox frames a decorated window: its frame extents are not all zero.
    const std::string extents = run("xprop -id " + id + " -notype _NET_FRAME_EXTENTS");
    EXPECT_NE(extents.find("="), std::string::npos) << extents;
    EXPECT_EQ(extents.find("= 0, 0, 0, 0"), std::string::npos) << extents;

    // Exactly one draw per frame.
    const int before = draws;
    step([&] { ++draws; });
    step([&] { ++draws; });
    EXPECT_EQ(draws, before + 2);
}

TEST_F(SettingsWindowX11, ClickOnAButtonReachesTheDrawCallback) {
    int clicks = 0;
    ImVec2 centre;
    auto draw = [&] {
        ImGui::Text("Columns");
        if (ImGui::Button("Press me", ImVec2(120, 30))) {
            ++clicks;
        }
        centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                        (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    };
    const std::string id = open_settings(draw);
    const auto [x, y] = origin(id);
    ASSERT_GE(x, 0);
    // Inside the panel, below the text and padding.
    EXPECT_GT(centre.y, 20.0f);

    run("xdotool mousemove " + std::to_string(x + static_cast<int>(centre.x)) + " " +
        std::to_string(y + static_cast<int>(centre.y)) + " click 1");
    EXPECT_TRUE(poll_until([&] {
        step(draw);
        return clicks > 0;
    }));
    EXPECT_EQ(clicks, 1);

    // A click beside the button does nothing.
    run("xdotool mousemove " + std::to_string(x + 350) + " " + std::to_string(y + 450) +
        " click 1");
    poll_until(
        [&] {
            step(draw);
            return false;
        },
        300ms);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SettingsWindowX11, TypingReachesOnlyTheFocusedWindow) {
    shell::WindowDesc main_desc;
    main_desc.title = "deruruzo";
    main_desc.decorated = false;
    auto main = shell::Window::create(*shell_, main_desc);
    ASSERT_TRUE(main.ok()) << main.error();
    main_.emplace(std::move(main).value());
    // Kept in a variable: main_x points into it.
    const Result<shell::NativeSurfaceSource> main_source = main_->native_surface_source();
    const auto* main_x = std::get_if<shell::XlibSource>(&*main_source);
    ASSERT_NE(main_x, nullptr);
    const std::string main_id = std::to_string(main_x->window);

    std::string text(64, '\0');
    ImVec2 field;
    auto draw = [&] {
        ImGui::InputText("##source", text.data(), text.size());
        field = ImVec2(ImGui::GetItemRectMin().x + 10, ImGui::GetItemRectMin().y + 5);
    };
    const std::string id = open_settings(draw);
    const shell::WindowId settings_id = *settings_->window_id();
    focus(id, settings_id, draw);
    const auto [x, y] = origin(id);
    run("xdotool mousemove " + std::to_string(x + static_cast<int>(field.x)) + " " +
        std::to_string(y + static_cast<int>(field.y)) + " click 1");
    poll_until(
        [&] {
            step(draw);
            return false;
        },
        200ms);

    int settings_c = 0;
    int main_c = 0;
    auto count = [&](const shell::FrameEvents& e) {
        settings_c += e.c_presses(settings_id);
        main_c += e.c_presses(main_->id());
    };
    run("xdotool type cab");
    EXPECT_TRUE(poll_until([&] {
        count(step(draw));
        return text.c_str() == std::string("cab");
    })) << "typed into the field: '"
        << text.c_str() << "'";
    EXPECT_EQ(settings_c, 1);
    EXPECT_EQ(main_c, 0) << "a C typed into Settings counted for the main window";

    // Typing in the main window leaves the Settings field alone.
    focus(main_id, main_->id(), draw);
    run("xdotool type c");
    EXPECT_TRUE(poll_until([&] {
        count(step(draw));
        return main_c > 0;
    }));
    poll_until(
        [&] {
            count(step(draw));
            return false;
        },
        200ms);
    EXPECT_EQ(main_c, 1);
    EXPECT_EQ(settings_c, 1);
    EXPECT_EQ(std::string(text.c_str()), "cab");
}

TEST_F(SettingsWindowX11, CloseRequestIsReportedAndCloseRemovesTheWindow) {
    const std::string id = open_settings();
    focus(id, *settings_->window_id(), [] {});
    // What the window manager sends for the close button (its Alt+F4 binding proved flaky).
    ASSERT_TRUE(test::request_close(std::stoull(id)));
    bool requested = false;
    EXPECT_TRUE(poll_until([&] {
        requested = settings_->close_requested(step());
        return requested;
    }));
    // Only asked: the window stays until the program closes it.
    EXPECT_NE(run("xwininfo -id " + id).find("IsViewable"), std::string::npos);

    settings_->close();
    EXPECT_FALSE(settings_->is_open());
    EXPECT_FALSE(settings_->window_id().has_value());
    int status = 0;
    run("xwininfo -id " + id + " 2>/dev/null", &status);
    EXPECT_NE(status, 0) << "the X window still exists";

    // The next frame opens it again, drawn as before.
    int draws = 0;
    const std::string again = open_settings([&] { ++draws; });
    EXPECT_GT(draws, 0);
    EXPECT_NE(run("xwininfo -id " + again).find("Width: 400"), std::string::npos);
}

TEST_F(SettingsWindowX11, WidgetMemoryIsSavedInTheIniFile) {
    open_settings([] { ImGui::Text("hello"); });
    settings_.reset();  // ImGui writes its file when the context goes
    const std::string ini = read_file(dir_ / "imgui.ini");
    EXPECT_NE(ini.find("[Window]["), std::string::npos) << ini;
}

}  // namespace
}  // namespace deruruzo::gui
