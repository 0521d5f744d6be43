// The content of the "Settings" window: one framed group per column with its editors, the
// "Add column" list and "Close". Drawn with the window's ImGui context current, inside the
// frame of the main window, on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "main/app.h"
#include "renderer/renderer.h"

namespace deruruzo::main {

struct ConfigFormHooks {
    // The native dialog for one picture; nothing when cancelled.
    std::function<std::optional<std::filesystem::path>()> pick_image;
    // Copies a picked picture into the data directory.
    std::function<Result<std::filesystem::path>(const std::filesystem::path&)> copy_image;
};

void config_form(App& app, renderer::Renderer& renderer, const ConfigFormHooks& hooks);

}  // namespace deruruzo::main
