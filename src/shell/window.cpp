#include "shell/window.h"

#include <SDL.h>

#include <algorithm>
#include <utility>

#include "shell/shell.h"

namespace deruruzo::shell {
namespace {

// Every point is a handle for moving the window; the window system then runs the move, so
// it works alike on X11 (through the window manager), Wayland and macOS.
SDL_HitTestResult drag_everywhere(SDL_Window*, const SDL_Point*, void*) {
    return SDL_HITTEST_DRAGGABLE;
}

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
    if (desc.drag_anywhere && SDL_SetWindowHitTest(raw, drag_everywhere, nullptr) != 0) {
        return err(std::string("cannot make the window draggable: ") + SDL_GetError());
    }
    // Shown only now, so the window manager sees the icon and hit test from the start.
    if (!desc.start_hidden) {
        SDL_ShowWindow(raw);
    }
    return window;
}

Window::Window(Window&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)), view_(std::move(other.view_)) {}

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        destroy();
        window_ = std::exchange(other.window_, nullptr);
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

int Window::x() const {
    int x = 0;
    SDL_GetWindowPosition(window_, &x, nullptr);
    return x;
}

int Window::y() const {
    int y = 0;
    SDL_GetWindowPosition(window_, nullptr, &y);
    return y;
}

Rect Window::rect() const {
    Rect r;
    SDL_GetWindowPosition(window_, &r.x, &r.y);
    SDL_GetWindowSize(window_, &r.width, &r.height);
    return r;
}

void Window::set_position(int x, int y) {
    SDL_SetWindowPosition(window_, x, y);
}

void Window::set_size(int width_points, int height_points) {
    SDL_SetWindowSize(window_, width_points, height_points);
}

Result<NativeSurfaceSource> Window::native_surface_source() {
    return view_.source(window_);
}

}  // namespace deruruzo::shell
