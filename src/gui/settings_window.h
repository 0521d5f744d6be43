// The "Settings" window: a second native window (400 x 500 points, always on top, decorated)
// with its own ImGui context and its own GPU surface on the program's device. It opens on the
// first frame() and closes with close(); the ImGui context, and with it the widgets' memory,
// lives as long as the SettingsWindow, so re-opening finds scroll positions and popups as the
// user left them. Main thread only; destroy it before the Shell and the gpu::Context it uses.
#pragma once

#include <SDL_events.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "gpu/context.h"
#include "shell/frame_events.h"
#include "shell/shell.h"

namespace deruruzo::gui {

// <data directory>/imgui.ini, where ImGui keeps what it remembers between runs.
Result<std::filesystem::path> default_ini_file();

class SettingsWindow {
  public:
    // Makes the ImGui context; opens no window yet. ImGui loads and saves its memory in
    // `ini_file` (an empty path: nothing is kept between runs).
    static Result<SettingsWindow> create(const shell::Shell& shell, gpu::Context& gpu,
                                         std::filesystem::path ini_file);

    SettingsWindow(SettingsWindow&&) noexcept;
    SettingsWindow& operator=(SettingsWindow&&) noexcept;
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;
    ~SettingsWindow();

    // Hands one SDL event to the window's ImGui input when it belongs to this window (key,
    // text, mouse and window events carry their window); everything else is ignored. Wire it
    // to Shell::set_event_listener.
    void process_event(const SDL_Event& event);

    // One frame: opens the window when it is closed, runs an ImGui frame whose content is a
    // panel filling the window (default padding, scrolling vertically) with `draw()` called
    // inside, then renders it into the window and presents. `draw` runs once per successful
    // call with this window's ImGui context current, also when the window shows nothing this
    // time (minimised, surface busy). Fails, without calling `draw`, when the window, its
    // surface or the font texture cannot be made; fails after it when the surface has become
    // unusable. A failed call leaves the window closed.
    Result<void> frame(const shell::FrameEvents& events, const std::function<void()>& draw);

    // The user asked the window system to close this window in the frame `events` describes.
    // Nothing happens to the window by itself: close() it.
    bool close_requested(const shell::FrameEvents& events) const;

    // Destroys the native window and its surface; the next frame() opens them again.
    void close();
    bool is_open() const;
    // The native window's id while open.
    std::optional<shell::WindowId> window_id() const;

  private:
    struct State;
    explicit SettingsWindow(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace deruruzo::gui
