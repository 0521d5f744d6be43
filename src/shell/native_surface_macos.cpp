// macOS: WebGPU draws into a CAMetalLayer, which SDL provides through a Metal view added to
// the window's content view.
#include <SDL_metal.h>
#include <SDL_mouse.h>

#include <string>

#include "shell/native_surface.h"

namespace deruruzo::shell {

std::uint32_t platform_window_flags() {
    return SDL_WINDOW_METAL;
}

bool global_pointer(SDL_Window*, int* x, int* y) {
    SDL_GetGlobalMouseState(x, y);
    return true;
}

void NativeView::release() {
    if (handle_) {
        SDL_Metal_DestroyView(static_cast<SDL_MetalView>(handle_));
        handle_ = nullptr;
    }
}

Result<NativeSurfaceSource> NativeView::source(SDL_Window* window) {
    if (!handle_) {
        handle_ = SDL_Metal_CreateView(window);
        if (!handle_) {
            return err(std::string("cannot attach a Metal view: ") + SDL_GetError());
        }
    }
    void* layer = SDL_Metal_GetLayer(static_cast<SDL_MetalView>(handle_));
    if (!layer) {
        return err("the Metal view has no layer");
    }
    return NativeSurfaceSource{MetalLayerSource{layer}};
}

}  // namespace deruruzo::shell
