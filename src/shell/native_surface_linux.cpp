// X11 and Wayland: the handles come straight from SDL; nothing is attached to the window.
#include <SDL_mouse.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <string>

#include "shell/native_surface.h"

namespace deruruzo::shell {

std::uint32_t platform_window_flags() {
    return 0;
}

bool global_pointer(SDL_Window* window, int* x, int* y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        SDL_GetGlobalMouseState(x, y);
        return true;
    }
    Display* display = info.info.x11.display;
    ::Window root = 0;
    ::Window child = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int buttons = 0;
    return XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &window_x,
                         &window_y, &buttons) != False;
}

void NativeView::release() {
    handle_ = nullptr;
}

Result<NativeSurfaceSource> NativeView::source(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) {
        return err(std::string("cannot read the native window: ") + SDL_GetError());
    }
    switch (info.subsystem) {
        case SDL_SYSWM_X11:
            return NativeSurfaceSource{XlibSource{info.info.x11.display, info.info.x11.window}};
        case SDL_SYSWM_WAYLAND:
            return NativeSurfaceSource{WaylandSource{info.info.wl.display, info.info.wl.surface}};
        default:
            return err("unsupported window system (SDL subsystem " +
                       std::to_string(static_cast<int>(info.subsystem)) + ")");
    }
}

}  // namespace deruruzo::shell
