#include "shell/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "shell/shell.h"

namespace deruruzo::shell {
namespace {

// Where the window system runs the move: every point is a handle. Wayland allows nothing
// else (only the compositor moves windows), and macOS and Windows start their move only once
// the pointer moves with the button held.
SDL_HitTestResult drag_everywhere(SDL_Window*, const SDL_Point*, void*) {
    return SDL_HITTEST_DRAGGABLE;
}

// SDL's hit test on X11 asks the window manager to move the window at the press itself
// (_NET_WM_MOVERESIZE). When the release comes before the manager has grabbed the pointer, as
// for a quick click or a slow frame, the manager waits for a release that never comes: the
// window sticks to the pointer and takes the keys until Escape. So on X11 the program moves
// the window itself, from the mouse events it gets.
bool moves_windows_itself() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

constexpr char kDragData[] = "deruruzo.drag";

Result<void> set_icon(SDL_Window* window, const RgbaView& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
        return err("the icon's pixels do not match its size");
    }
    // SDL copies the pixels into the window system's own icon, so the surface may borrow.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()), icon.width,
                                           icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) {
        return err(std::string("cannot use the icon: ") + SDL_GetError());
    }
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
    return {};
}

}  // namespace

Result<Window> Window::create(const Shell&, const WindowDesc& desc) {
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN | platform_window_flags();
    if (!desc.decorated) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    if (desc.always_on_top) {
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    }
    if (desc.resizable) {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    int x = SDL_WINDOWPOS_CENTERED;
    int y = SDL_WINDOWPOS_CENTERED;
    int width = desc.width_points;
    int height = desc.height_points;
    if (desc.placement) {
        x = desc.placement->x;
        y = desc.placement->y;
        width = desc.placement->width;
        height = desc.placement->height;
    }
    if (width <= 0 || height <= 0) {
        return err("a window needs a positive size");
    }
    SDL_Window* raw = SDL_CreateWindow(desc.title.c_str(), x, y, width, height, flags);
    if (!raw) {
        return err(std::string("cannot open the window: ") + SDL_GetError());
    }
    Window window(raw);
    if (desc.icon) {
        TRY(set_icon(raw, *desc.icon));
    }
    if (desc.min_width_points > 0 || desc.min_height_points > 0) {
        // SDL also grows a window that is already smaller, before it is ever shown.
        SDL_SetWindowMinimumSize(raw, std::max(desc.min_width_points, 1),
                                 std::max(desc.min_height_points, 1));
    }
    if (desc.drag_anywhere && moves_windows_itself()) {
        window.drag_ = std::make_unique<DragMove>();
        SDL_SetWindowData(raw, kDragData, window.drag_.get());
    } else if (desc.drag_anywhere && SDL_SetWindowHitTest(raw, drag_everywhere, nullptr) != 0) {
        return err(std::string("cannot make the window draggable: ") + SDL_GetError());
    }
    // Shown only now, so the window manager sees the icon and hit test from the start.
    if (!desc.start_hidden) {
        SDL_ShowWindow(raw);
    }
    return window;
}

Window::Window(Window&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      drag_(std::move(other.drag_)),
      view_(std::move(other.view_)) {}

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        destroy();
        window_ = std::exchange(other.window_, nullptr);
        drag_ = std::move(other.drag_);
        view_ = std::move(other.view_);
    }
    return *this;
}

Window::~Window() {
    destroy();
}

void Window::destroy() {
    view_ = NativeView{};
    if (window_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    drag_.reset();
}

void Window::show() {
    SDL_ShowWindow(window_);
}

WindowId Window::id() const {
    return SDL_GetWindowID(window_);
}

int Window::width_points() const {
    int w = 0;
    SDL_GetWindowSize(window_, &w, nullptr);
    return w;
}

int Window::height_points() const {
    int h = 0;
    SDL_GetWindowSize(window_, nullptr, &h);
    return h;
}

int Window::width_pixels() const {
    int w = 0;
    SDL_GetWindowSizeInPixels(window_, &w, nullptr);
    return w;
}

int Window::height_pixels() const {
    int h = 0;
    SDL_GetWindowSizeInPixels(window_, nullptr, &h);
    return h;
}

float Window::pixels_per_point() const {
    const int points = width_points();
    return points > 0 ? static_cast<float>(width_pixels()) / static_cast<float>(points) : 1.0f;
}

Rect Window::rect() const {
    Rect r;
    SDL_GetWindowPosition(window_, &r.x, &r.y);
    SDL_GetWindowSize(window_, &r.width, &r.height);
    return r;
}

Result<NativeSurfaceSource> Window::native_surface_source() {
    return view_.source(window_);
}

void follow_drag(const SDL_Event& event) {
    Uint32 id = 0;
    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT) {
                return;
            }
            id = event.button.windowID;
            break;
        case SDL_MOUSEMOTION:
            id = event.motion.windowID;
            break;
        default:
            return;
    }
    SDL_Window* window = SDL_GetWindowFromID(id);
    auto* drag = window ? static_cast<DragMove*>(SDL_GetWindowData(window, kDragData)) : nullptr;
    if (drag == nullptr) {
        return;
    }
    Point at;
    SDL_GetWindowPosition(window, &at.x, &at.y);
    if (event.type == SDL_MOUSEBUTTONDOWN) {
        // The press's own place (the window has not moved since), not the pointer's place
        // now, which may already be further on when the frame comes late.
        drag->press({at.x + event.button.x, at.y + event.button.y}, at);
    } else if (event.type == SDL_MOUSEBUTTONUP) {
        drag->release();
    } else if (drag->armed()) {
        // The pointer's global place now: the event's own coordinates are relative to where
        // the window was when the server sent it, which lags behind our moves and would make
        // the window shake.
        Point pointer;
        if (!global_pointer(window, &pointer.x, &pointer.y)) {
            return;
        }
        const bool held = (event.motion.state & SDL_BUTTON_LMASK) != 0;
        if (const auto to = drag->motion(pointer, held); to && *to != at) {
            SDL_SetWindowPosition(window, to->x, to->y);
        }
    }
}

}  // namespace deruruzo::shell
