// The application object and its two entry points: the creator, called once by the shell
// before the first frame, and `ui`, called once per frame. Everything here runs on the main
// thread; the only other thread is the audio capture's, which shares nothing but the ring.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "common/geometry.h"
#include "common/result.h"
#include "macos_capture/system_input.h"
#include "main/capture_watch.h"
#include "main/frame_pacer.h"
#include "main/frame_values.h"
#include "renderer/renderer.h"
#include "rt_ring/spsc_ring.h"
#include "settings/config.h"
#include "shader_panel/gpu_state.h"
#include "shader_panel/shader_resources.h"
#include "shell/frame_events.h"

namespace deruruzo::main {

struct App {
    // Members are destroyed in reverse order of declaration, so these four go in the order
    // the program releases them: the consumer end, the sample window, the capture (stopping
    // it), the configuration.
    settings::Config config;
    std::optional<macos_capture::SystemInput> input;
    shader_panel::SampleWindow sample_window{};
    std::optional<rt_ring::Consumer> consumer;

    // (column position, panel position) whose texture the next frame reloads.
    std::optional<std::pair<std::size_t, std::size_t>> pending_reload;
    std::chrono::steady_clock::time_point start;
    // Silence and one line when the capture is lost, one line when it is back.
    CaptureWatch capture_watch;
    bool show_settings = false;
};

// What the creator may fail on, for the start-up message: where it failed and why.
struct StartupError {
    std::string message;
};

// Makes sure the data directory exists, loads the configuration, builds and registers every
// column's GPU objects (columns that yield none are left out), starts the audio capture and
// returns the App. Any failure ends start-up; configuration problems never do.
Result<App, StartupError> create_app(renderer::Renderer& renderer);

// shader_for_column for a column of the running configuration. A stored program that fails
// keeps its column (drawn in its background colour): the message becomes the column's
// shader_error, which the configuration window shows. Nothing when the column yields no
// GPU objects (a custom column without source).
std::optional<shader_panel::ShaderResources> build_column_resources(settings::ColumnType& column,
                                                                    shader_panel::GpuState gpu);

// What `ui` needs of the shell for one frame of the main window.
struct FrameInput {
    const shell::FrameEvents& events;
    shell::WindowId main_window = 0;
    // The main window's content area in points, and its pixels per point.
    PointRect content;
    float pixels_per_point = 1.0f;
    renderer::Renderer& renderer;
    // Shows the configuration window for this frame (drawing and handling it now); empty
    // while there is none to show.
    std::function<void(App&)> show_settings_window;
    // Called in frames where the configuration window is not to be shown, so it closes.
    std::function<void()> hide_settings_window;
    // Keeps frames a pause apart; none: a plain pause after every frame.
    FramePacer* pacer = nullptr;
};

// One frame: the C key, a pending texture reload, the configuration window, the capture's
// health, new samples, `time` and `energy`, and one paint callback per column; then the frame
// pause.
void ui(App& app, FrameInput& frame);

}  // namespace deruruzo::main
