// The native handles a GPU surface is made from, per window system, and the per-platform
// pieces a window needs to offer them. One implementation file per platform, chosen at
// build time. Main thread; a NativeView belongs to one Window and dies before it.
#pragma once

#include <SDL_video.h>

#include <cstdint>
#include <variant>

#include "common/result.h"

namespace deruruzo::shell {

struct XlibSource {
    void* display = nullptr;   // Display*
    std::uint64_t window = 0;  // X Window id
};
struct WaylandSource {
    void* display = nullptr;  // wl_display*
    void* surface = nullptr;  // wl_surface*
};
struct MetalLayerSource {
    void* layer = nullptr;  // CAMetalLayer*, owned by the window's Metal view
};
using NativeSurfaceSource = std::variant<XlibSource, WaylandSource, MetalLayerSource>;

// Window flags this platform needs for a GPU surface (SDL_WINDOW_METAL on macOS).
std::uint32_t platform_window_flags();

// Where the pointer is now, in global points, asked of the window system itself: on X11 SDL's
// SDL_GetGlobalMouseState answers from a cache that only device motion refreshes, so it misses
// pointer moves made by other clients (XTest, warps). False when the system does not tell.
bool global_pointer(SDL_Window* window, int* x, int* y);

// Whatever the platform must attach to a window to draw into it (a Metal view on macOS).
class NativeView {
  public:
    NativeView() = default;
    NativeView(NativeView&& other) noexcept;
    NativeView& operator=(NativeView&& other) noexcept;
    NativeView(const NativeView&) = delete;
    NativeView& operator=(const NativeView&) = delete;
    ~NativeView();

    // The surface source of `window`, attaching what is needed on the first call. The
    // handles stay valid while the window and this view live.
    Result<NativeSurfaceSource> source(SDL_Window* window);

  private:
    void release();

    void* handle_ = nullptr;  // platform-owned attachment, released by release()
};

}  // namespace deruruzo::shell
