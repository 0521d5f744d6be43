// X11 and Wayland: the handles come straight from SDL; nothing is attached to the window.
#include <SDL_syswm.h>

#include <string>

#include "shell/native_surface.h"

namespace deruruzo::shell {

std::uint32_t platform_window_flags() {
    return 0;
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
