#include "main/run_program.h"

#include <chrono>
#include <optional>
#include <string>

#include "common/log.h"
#include "gpu/context.h"
#include "gpu/error_log.h"
#include "gui/file_dialog.h"
#include "gui/settings_window.h"
#include "main/app.h"
#include "main/config_form.h"
#include "main/frame_stats.h"
#include "renderer/renderer.h"
#include "settings/assets.h"
#include "settings/image_copy.h"
#include "settings/image_decode.h"
#include "settings/paths.h"
#include "shell/presenter.h"
#include "shell/shell.h"
#include "shell/state_keeper.h"
#include "shell/window.h"
#include "shell/window_state.h"

namespace deruruzo::main {
namespace {

constexpr int kShellFailed = 1;
constexpr int kStartupFailed = 2;

int shell_error(const std::string& description) {
    log_line("Error: " + description);
    return kShellFailed;
}

// Draws the frame's callbacks into the window, or drops them when there is nothing to draw
// into this time (minimised, surface busy or stale). Whether a frame was presented.
bool draw_frame(shell::Presenter& presenter, const shell::Window& window,
                renderer::Renderer& renderer, gpu::ErrorLog& problems) {
    auto target = presenter.acquire(window);
    if (!target || !target->has_value()) {
        if (!target) {
            problems.report("frame not drawn", target.error());
        }
        renderer.discard_paint_callbacks();
        return false;
    }
    const shell::PresentTarget& frame = **target;
    // A window larger than the device's textures is drawn into a smaller texture, points
    // scaled alike, so every column keeps its share of the picture.
    const renderer::ScreenDescriptor screen{frame.width, frame.height,
                                            window.pixels_per_point() * frame.scale};
    if (auto drawn = renderer.render(frame.view.get(), screen, {0.0, 0.0, 0.0, 1.0}); !drawn) {
        problems.report("frame not drawn", drawn.error());
    }
    presenter.present();
    return true;
}

}  // namespace

int run_program() {
    auto stats = FrameStats::from_environment(FrameStats::Clock::now());
    auto icon = settings::decode_image(settings::icon_png());
    auto shell = shell::Shell::start(shell::ShellInit{.app_name = "deruruzo"});
    if (!shell) {
        return shell_error(shell.error());
    }

    // The window's own state file lives in the data directory; without one the window just
    // opens at its default place (start-up then fails on the data directory anyway).
    std::optional<shell::WindowStateKeeper> keeper;
    if (auto dir = settings::data_dir(); dir) {
        keeper.emplace(*dir / shell::kWindowStateFile, shell::WindowStateKeeper::Clock::now());
    }

    shell::RgbaView icon_view;
    if (icon) {
        icon_view = {static_cast<int>(icon->width), static_cast<int>(icon->height), icon->rgba};
    }
    const auto displays = shell->usable_displays();
    shell::WindowDesc desc{
        .title = "deruruzo",
        .width_points = 800,
        .height_points = 600,
        .decorated = false,
        .always_on_top = true,
        .resizable = true,
        .icon = icon ? &icon_view : nullptr,
        .drag_anywhere = true,
        .placement = keeper ? keeper->restore(displays) : std::nullopt,
        .start_hidden = true,
        .min_width_points = shell::kMinWindowWidth,
        .min_height_points = shell::kMinWindowHeight,
    };
    auto window = shell::Window::create(*shell, desc);
    if (!window) {
        return shell_error(window.error());
    }
    auto context = gpu::Context::create();
    if (!context) {
        return shell_error(context.error());
    }
    auto presenter = shell::Presenter::create(context->instance(), context->adapter(),
                                              context->device(), *window);
    if (!presenter) {
        return shell_error(presenter.error());
    }

    // Declared after the renderer, so the App goes first and the renderer then releases the
    // columns' GPU objects.
    renderer::Renderer renderer(*context, presenter->format());
    auto app = create_app(renderer);
    if (!app) {
        log_line(app.error().message);
        return kStartupFailed;
    }
    window->show();

    // The configuration window: its own native window and ImGui context on the same device,
    // drawn inside the main window's frame while it is open.
    std::optional<gui::SettingsWindow> settings;
    if (auto ini = gui::default_ini_file(); ini) {
        if (auto made = gui::SettingsWindow::create(*shell, *context, *ini); made) {
            settings.emplace(std::move(made.value()));
        } else {
            log_line("the Settings window is not available: " + made.error());
        }
    }
    if (settings) {
        shell->set_event_listener([&](const SDL_Event& event) { settings->process_event(event); });
    }
    const ConfigFormHooks form_hooks{
        .pick_image = [] { return gui::pick_image_file(); },
        .copy_image =
            [](const std::filesystem::path& source) {
                return settings::copy_image_to_app_dir(source);
            },
    };

    FramePacer pacer;
    // A failure that repeats every frame is written once, as one line.
    gpu::ErrorLog frame_problems;
    while (true) {
        const shell::FrameEvents& events = shell->pump();
        if (events.quit() || events.close_requested(window->id())) {
            break;
        }
        FrameInput frame{
            .events = events,
            .main_window = window->id(),
            .content = {0.0f, 0.0f, static_cast<float>(window->width_points()),
                        static_cast<float>(window->height_points())},
            .renderer = renderer,
            .show_settings_window = {},
            .hide_settings_window = {},
            .pacer = &pacer,
        };
        if (settings) {
            frame.show_settings_window = [&](App& running) {
                auto shown =
                    settings->frame(events, [&] { config_form(running, renderer, form_hooks); });
                if (!shown) {
                    frame_problems.report("Settings not drawn", shown.error());
                    running.show_settings = false;
                }
                // Its own close button does what "Close" does.
                if (settings->close_requested(events)) {
                    running.show_settings = false;
                }
            };
            frame.hide_settings_window = [&] {
                if (settings->is_open()) {
                    settings->close();
                }
            };
        }
        ui(*app, frame);

        if (draw_frame(*presenter, *window, renderer, frame_problems) && stats) {
            stats->frame_presented();
        }
        if (keeper) {
            (void)keeper->tick(window->rect(), shell::WindowStateKeeper::Clock::now());
        }
    }

    shell->set_event_listener({});
    if (stats) {
        stats->write();
    }
    if (keeper) {
        if (auto saved = keeper->save(window->rect()); !saved) {
            log_line("window state not saved: " + saved.error());
        }
    }
    return 0;
}

}  // namespace deruruzo::main
