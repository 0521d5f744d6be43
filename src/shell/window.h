// A native window (RAII over SDL_Window): its creation from a description, geometry in
// points and pixels, and the native handles for a GPU surface. Main thread only; must be
// destroyed before the Shell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "shell/drag_move.h"
#include "shell/frame_events.h"
#include "shell/native_surface.h"
#include "shell/rect.h"

struct SDL_Window;
union SDL_Event;

namespace deruruzo::shell {

class Shell;

// 8-bit RGBA pixels, rows top to bottom without padding; borrowed for the call only.
struct RgbaView {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

struct WindowDesc {
    std::string title;
    int width_points = 800;
    int height_points = 600;
    bool decorated = true;
    bool always_on_top = false;
    bool resizable = true;
    const RgbaView* icon = nullptr;
    // Pressing anywhere in the window and moving drags the window (for borderless windows); a
    // click without motion leaves it where it is. On X11 the program moves the window itself
    // from its mouse events (Shell::pump does it); elsewhere the window system runs the move,
    // and the window then gets no mouse-button events of its own.
    bool drag_anywhere = false;
    // Position and size to open with (a restored state); the size above and a centred
    // position otherwise.
    std::optional<Rect> placement;
    // Stay unmapped until show(): for a window whose program may still fail to start.
    bool start_hidden = false;
    // The smallest inner size the user may resize it to, in points; 0 sets no limit. A
    // placement or size below it opens at the minimum.
    int min_width_points = 0;
    int min_height_points = 0;
};

class Window {
  public:
    // Fails with SDL's description when the window or its icon cannot be made.
    static Result<Window> create(const Shell& shell, const WindowDesc& desc);

    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    WindowId id() const;
    SDL_Window* sdl() const { return window_; }

    // Inner size in points (the window system's logical unit).
    int width_points() const;
    int height_points() const;
    // Framebuffer size in pixels: what a GPU surface on this window must be configured with.
    int width_pixels() const;
    int height_pixels() const;
    // Framebuffer pixels per point (2 on a Retina display, 1 on X11).
    float pixels_per_point() const;

    // Position of the inner area's top-left corner in global points, and its size in points:
    // the geometry to remember.
    Rect rect() const;
    // Maps a window made with start_hidden.
    void show();

    // Native handles for a GPU surface; valid while this window lives.
    Result<NativeSurfaceSource> native_surface_source();

  private:
    explicit Window(SDL_Window* window) : window_(window) {}
    void destroy();

    SDL_Window* window_ = nullptr;
    // The program's own move of a drag_anywhere window; SDL's window data points at it, so
    // it stays at one address while the Window itself is moved.
    std::unique_ptr<DragMove> drag_;
    NativeView view_;  // released before window_, which it is attached to
};

// Runs the program's own moves of drag_anywhere windows: hands mouse events to the window
// they name. Called by Shell::pump for every event; ignores events of other windows.
void follow_drag(const SDL_Event& event);

}  // namespace deruruzo::shell
