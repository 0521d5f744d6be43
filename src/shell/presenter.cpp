#include "shell/presenter.h"

#include <utility>
#include <variant>

namespace deruruzo::shell {

Result<gpu::Surface> create_surface(WGPUInstance instance, Window& window) {
    const NativeSurfaceSource source = TRY(window.native_surface_source());
    struct Make {
        WGPUInstance instance;
        Result<gpu::Surface> operator()(const XlibSource& s) const {
            return gpu::Surface::from_xlib(instance, s.display, s.window);
        }
        Result<gpu::Surface> operator()(const WaylandSource& s) const {
            return gpu::Surface::from_wayland(instance, s.display, s.surface);
        }
        Result<gpu::Surface> operator()(const MetalLayerSource& s) const {
            return gpu::Surface::from_metal_layer(instance, s.layer);
        }
    };
    return std::visit(Make{instance}, source);
}

Result<Presenter> Presenter::create(WGPUInstance instance, WGPUAdapter adapter, WGPUDevice device,
                                    Window& window) {
    gpu::Surface surface = TRY(create_surface(instance, window));
    const WGPUTextureFormat format = TRY(surface.preferred_format(adapter));
    Presenter presenter(std::move(surface), device, format);
    TRY(presenter.fit(window));
    return presenter;
}

Result<bool> Presenter::fit(const Window& window) {
    const int width = window.width_pixels();
    const int height = window.height_pixels();
    if (width <= 0 || height <= 0) {
        return false;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    if (configured_ && w == surface_.width() && h == surface_.height()) {
        return true;
    }
    // Until the surface accepts the size, so that a failed attempt is tried again.
    configured_ = false;
    TRY(surface_.configure(device_, format_, w, h));
    configured_ = true;
    return true;
}

Result<std::optional<PresentTarget>> Presenter::acquire(const Window& window) {
    if (!TRY(fit(window))) {
        return std::optional<PresentTarget>{};
    }
    gpu::SurfaceFrame frame = surface_.acquire();
    switch (frame.state) {
        case gpu::SurfaceFrame::State::Ready:
            break;
        case gpu::SurfaceFrame::State::Suboptimal:
            // Still drawable; the next frame gets a surface that matches again.
            configured_ = false;
            break;
        case gpu::SurfaceFrame::State::Skip:
            return std::optional<PresentTarget>{};
        case gpu::SurfaceFrame::State::Reconfigure:
            configured_ = false;
            TRY(fit(window));
            return std::optional<PresentTarget>{};
        case gpu::SurfaceFrame::State::Failed:
            return err("the window's GPU surface stopped working");
    }
    PresentTarget target;
    target.width = surface_.width();
    target.height = surface_.height();
    target.view.reset(wgpuTextureCreateView(frame.texture.get(), nullptr));
    target.texture = std::move(frame.texture);
    if (!target.view) {
        return err("cannot view the window's texture");
    }
    acquired_ = true;
    return std::optional<PresentTarget>{std::move(target)};
}

void Presenter::present() {
    if (acquired_) {
        acquired_ = false;
        surface_.present();
    }
}

}  // namespace deruruzo::shell
