// Conversions between the API's string views and C++ strings, and readable names for a few
// enumerations. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "gpu/webgpu_decl.h"

namespace deruruzo::gpu {

// A view of `text` for the duration of one call; no copy is made.
inline WGPUStringView to_view(std::string_view text) {
    return {text.data(), text.size()};
}

// Copies a view the library handed us; a null view becomes the empty string.
std::string to_string(WGPUStringView view);

// "Vulkan", "OpenGL ES", "Null", ...
std::string_view backend_name(WGPUBackendType backend);

// "validation error", "out-of-memory error", ...
std::string_view error_type_name(WGPUErrorType type);

}  // namespace deruruzo::gpu
