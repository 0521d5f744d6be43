/*
 * Runs a separate, always-on-top Settings window with its own ImGui context, SDL input backend,
 * WebGPU surface and ImGuiRenderer. create() makes only the context and the ini path. The OS
 * window, surface and backend appear on the first frame() through open() and go again on close(),
 * while the context and renderer survive. Each frame() reconfigures the surface when sizes change,
 * refreshes fonts for the pixel density, builds a full-window panel around the caller's draw
 * callback and renders it. ImGui calls run under a CurrentContext scope so the caller's current
 * context is restored, and any failure in frame() closes the window and returns the error.
 */
#include "gui/settings_window.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <string>
#include <utility>

#include "gpu/surface.h"
#include "gui/imgui_wgpu.h"
#include "gui/source_editor.h"
#include "settings/paths.h"
#include "shell/presenter.h"
#include "shell/window.h"

namespace deruruzo::gui {
namespace {

constexpr char kTitle[] = "Settings";
// Window size in points; the shell turns it into pixels.
constexpr int kWidthPoints = 400;
constexpr int kHeightPoints = 500;

// Makes `context` current for one scope and restores whichever was current before, so the
// Settings window never leaves its context behind for other ImGui users.
class CurrentContext {
  public:
    // The previous context is captured before switching, and may be null. Nested scopes restore in
    // reverse order.
    explicit CurrentContext(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~CurrentContext() { ImGui::SetCurrentContext(previous_); }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

  private:
    ImGuiContext* previous_;
};

// The window an input event was aimed at; nothing for events that name none.
std::optional<Uint32> event_window(const SDL_Event& event) {
    // Each event type keeps its window id in its own union member, so the member read must match
    // the type.
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return event.key.windowID;
        case SDL_TEXTINPUT:
            return event.text.windowID;
        case SDL_TEXTEDITING:
            return event.edit.windowID;
        case SDL_MOUSEMOTION:
            return event.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return event.button.windowID;
        case SDL_MOUSEWHEEL:
            return event.wheel.windowID;
        case SDL_WINDOWEVENT:
            return event.window.windowID;
        default:
            return std::nullopt;
    }
}

}  // namespace

// A failure to find the data directory is passed up through TRY.
Result<std::filesystem::path> default_ini_file() {
    return TRY(settings::data_dir()) / "imgui.ini";
}

// Held through a pointer so that io.IniFilename, which points into ini_file, stays valid when the
// SettingsWindow moves.
struct SettingsWindow::State {
    const shell::Shell* shell = nullptr;
    gpu::Context* gpu = nullptr;
    // io.IniFilename points into it; the State's address never changes, so neither does it.
    std::string ini_file;
    ImGuiContext* imgui = nullptr;

    // Open window, in destruction order bottom-up: the surface goes before its window.
    std::optional<shell::Window> window;
    std::optional<gpu::Surface> surface;
    bool platform_ready = false;  // the SDL input backend is attached to `window`
    // Set when acquire() reports Suboptimal or Reconfigure; cleared by configure_surface() and
    // close().
    bool reconfigure = false;
    // Kept across close() so re-opening reuses the pipeline when the format is the same.
    std::optional<ImGuiRenderer> renderer;
    // Zero means no font has been chosen yet, so the first frame with a positive density loads
    // fonts.
    float font_pixels_per_point = 0.0f;

    // close() runs first so the SDL backend shuts down under its own context before that context
    // is destroyed.
    ~State() {
        close();
        if (imgui != nullptr) {
            CurrentContext scope(imgui);
            // Also writes the ini file one last time.
            ImGui::DestroyContext(imgui);
            imgui = nullptr;
        }
    }

    Result<void> open();
    void close();
    Result<void> configure_surface();
    Result<void> render(const ImDrawData& data);
};

// Creates the window, its surface, the surface's preferred format, a renderer for that format and
// the surface configuration, and only then attaches the SDL backend. If a step fails, frame()
// calls close(); platform_ready is still false then, so no backend shutdown is attempted.
Result<void> SettingsWindow::State::open() {
    shell::WindowDesc desc;
    desc.title = kTitle;
    desc.width_points = kWidthPoints;
    desc.height_points = kHeightPoints;
    desc.decorated = true;
    desc.always_on_top = true;
    Result<shell::Window> made = shell::Window::create(*shell, desc);
    if (!made) {
        return err("cannot open the Settings window: " + made.error());
    }
    window.emplace(std::move(made).value());

    Result<gpu::Surface> made_surface = shell::create_surface(gpu->instance(), *window);
    if (!made_surface) {
        return err("cannot draw into the Settings window: " + made_surface.error());
    }
    surface.emplace(std::move(made_surface).value());
    Result<WGPUTextureFormat> format = surface->preferred_format(gpu->adapter());
    if (!format) {
        return err("cannot draw into the Settings window: " + format.error());
    }
    // The renderer, and with it the uploaded font atlas, is rebuilt only when missing or when the
    // preferred format has changed since the last open.
    if (!renderer || renderer->target_format() != *format) {
        renderer.reset();
        Result<ImGuiRenderer> made_renderer = ImGuiRenderer::create(
            {.device = gpu->device(), .queue = gpu->queue(), .target_format = *format});
        if (!made_renderer) {
            return err("cannot draw into the Settings window: " + made_renderer.error());
        }
        renderer.emplace(std::move(made_renderer).value());
    }
    // Configured now with the format; the size follows in frame().
    TRY(configure_surface());

    CurrentContext scope(imgui);
    // Any of the initialisers that makes no GL context does; they differ only in name.
    if (!ImGui_ImplSDL2_InitForVulkan(window->sdl())) {
        return err("cannot attach ImGui's input to the Settings window");
    }
    platform_ready = true;
    return {};
}

// Removes only what open() made. The ImGui context and the renderer stay for the next open().
void SettingsWindow::State::close() {
    if (platform_ready) {
        CurrentContext scope(imgui);
        ImGui_ImplSDL2_Shutdown();
        // Keys held at closing must not stay pressed when the window comes back.
        ImGui::GetIO().AddFocusEvent(false);
        platform_ready = false;
    }
    surface.reset();
    window.reset();
    reconfigure = false;
}

// Needs the renderer, which open() makes before its first call.
Result<void> SettingsWindow::State::configure_surface() {
    const int width = window->width_pixels();
    const int height = window->height_pixels();
    if (width <= 0 || height <= 0) {
        // reconfigure keeps its value here, and frame() skips rendering while the window has no
        // pixels.
        return {};  // minimised: nothing to draw into until it comes back
    }
    // The renderer was made for the surface's preferred format.
    Result<void> configured =
        surface->configure(gpu->device(), renderer->target_format(), static_cast<uint32_t>(width),
                           static_cast<uint32_t>(height));
    if (!configured) {
        return err("cannot draw into the Settings window: " + configured.error());
    }
    reconfigure = false;
    return {};
}

// Suboptimal frames are still drawn but ask for reconfiguration on the next frame. Skip and
// Reconfigure draw nothing. Failed becomes an error, on which frame() closes the window.
Result<void> SettingsWindow::State::render(const ImDrawData& data) {
    gpu::SurfaceFrame target = surface->acquire();
    switch (target.state) {
        case gpu::SurfaceFrame::State::Ready:
            break;
        case gpu::SurfaceFrame::State::Suboptimal:
            reconfigure = true;
            break;
        case gpu::SurfaceFrame::State::Skip:
            return {};
        case gpu::SurfaceFrame::State::Reconfigure:
            reconfigure = true;
            return {};
        case gpu::SurfaceFrame::State::Failed:
            return err("the Settings window's surface stopped working");
    }
    WGPUTexture texture = target.texture.get();
    gpu::TextureView view(wgpuTextureCreateView(texture, nullptr));
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu->device(), nullptr));
    // The panel covers the whole window; the clear only shows while it is being resized.
    WGPURenderPassColorAttachment attachment{.view = view.get(),
                                             .loadOp = WGPULoadOp_Clear,
                                             .storeOp = WGPUStoreOp_Store,
                                             .clearValue = {0.0, 0.0, 0.0, 1.0}};
    WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1,
                                             .colorAttachments = &attachment};
    gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    // The target size comes from the acquired texture rather than the window, so the renderer
    // clips scissors to the real attachment.
    renderer->render(
        data, pass.get(),
        {.width = wgpuTextureGetWidth(texture), .height = wgpuTextureGetHeight(texture)});
    // The pass must end before the encoder finishes, and the submit comes before present() so the
    // frame holds the drawing.
    wgpuRenderPassEncoderEnd(pass.get());
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu->queue(), 1, &raw);
    surface->present();
    return {};
}

SettingsWindow::SettingsWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}
SettingsWindow::SettingsWindow(SettingsWindow&&) noexcept = default;
SettingsWindow& SettingsWindow::operator=(SettingsWindow&&) noexcept = default;
SettingsWindow::~SettingsWindow() = default;

// The context is created while no other context is current; the scope then restores the caller's.
Result<SettingsWindow> SettingsWindow::create(const shell::Shell& shell, gpu::Context& gpu,
                                              std::filesystem::path ini_file) {
    auto state = std::make_unique<State>();
    state->shell = &shell;
    state->gpu = &gpu;
    state->ini_file = ini_file.string();
    {
        CurrentContext scope(nullptr);
        state->imgui = ImGui::CreateContext();
    }
    if (state->imgui == nullptr) {
        return err("cannot make the Settings window's ImGui context");
    }
    CurrentContext scope(state->imgui);
    ImGuiIO& io = ImGui::GetIO();
    // An empty path gives a null IniFilename, which stops ImGui from loading or saving layout.
    io.IniFilename = state->ini_file.empty() ? nullptr : state->ini_file.c_str();
    return SettingsWindow(std::move(state));
}

void SettingsWindow::process_event(const SDL_Event& event) {
    State& s = *state_;
    // platform_ready also guards the window dereference below, since it is true only while a
    // window is open.
    if (!s.platform_ready) {
        return;
    }
    const std::optional<Uint32> target = event_window(event);
    // Events for other windows, or with no window id at all, are left for their owners.
    if (!target || *target != s.window->id()) {
        return;
    }
    CurrentContext scope(s.imgui);
    ImGui_ImplSDL2_ProcessEvent(&event);
}

Result<void> SettingsWindow::frame(const shell::FrameEvents& events,
                                   const std::function<void()>& draw) {
    State& s = *state_;
    // The window opens lazily on the first frame after create() or close(); a failed open tears
    // down whatever was partly made.
    if (!s.window) {
        if (Result<void> opened = s.open(); !opened) {
            s.close();
            return opened;
        }
    }
    shell::Window& window = *s.window;
    // Reconfigures on a resize event, a pending request from render(), or a surface size that
    // differs from the window's current pixels.
    if (events.resized(window.id()) || s.reconfigure ||
        static_cast<int>(s.surface->width()) != window.width_pixels() ||
        static_cast<int>(s.surface->height()) != window.height_pixels()) {
        if (Result<void> configured = s.configure_surface(); !configured) {
            s.close();
            return configured;
        }
    }

    CurrentContext scope(s.imgui);
    ImGuiIO& io = ImGui::GetIO();
    const float pixels_per_point = window.pixels_per_point();
    // For example, moving the window from a 1.0 to a 2.0 density display calls use_font_for(2.0)
    // once, on the first frame there.
    if (pixels_per_point > 0.0f && pixels_per_point != s.font_pixels_per_point) {
        use_font_for(pixels_per_point);
        s.font_pixels_per_point = pixels_per_point;
    }
    ImGui_ImplSDL2_NewFrame();
    // The backend measures the framebuffer through GL, which this window does not use; the
    // surface is sized in the window's pixels.
    io.DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
    // Runs after use_font_for() and before ImGui::NewFrame(), so a changed atlas is uploaded
    // before ImGui draws with it.
    if (Result<void> fonts = s.renderer->new_frame(); !fonts) {
        s.close();
        return fonts;
    }
    ImGui::NewFrame();

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // A panel, not a floating window: square corners and no border against the frame.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##settings", nullptr, kPanel);
    // Style variables take effect at Begin(), so they are popped at once and the caller's widgets
    // draw with the normal style.
    ImGui::PopStyleVar(2);
    draw();
    ImGui::End();
    // Render() runs even when nothing will be drawn, so the ImGui frame is always closed before
    // the next NewFrame().
    ImGui::Render();

    // Drawing is skipped while a reconfiguration is pending, while the window has no pixels, or
    // while the surface has never been configured, for example when it opened minimised.
    if (s.reconfigure || window.width_pixels() <= 0 || window.height_pixels() <= 0 ||
        s.surface->width() == 0) {
        return {};
    }
    if (Result<void> rendered = s.render(*ImGui::GetDrawData()); !rendered) {
        s.close();
        return rendered;
    }
    return {};
}

bool SettingsWindow::close_requested(const shell::FrameEvents& events) const {
    // False whenever the window is closed, whatever the events hold.
    return state_->window && events.close_requested(state_->window->id());
}

void SettingsWindow::close() {
    state_->close();
}

bool SettingsWindow::is_open() const {
    return state_->window.has_value();
}

std::optional<shell::WindowId> SettingsWindow::window_id() const {
    if (!state_->window) {
        return std::nullopt;
    }
    return state_->window->id();
}

}  // namespace deruruzo::gui
