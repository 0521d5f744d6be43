// The uniform block every column program reads as `u: Uniforms` (binding 0 of group 0), in the
// byte layout WGSL gives that struct. A plain value; the paint callback writes one per column
// per frame.
#pragma once

#include <array>
#include <cstddef>

#include "shader_panel/panel_pipeline.h"

namespace deruruzo::shader_panel {

struct Uniforms {
    // The column's size and top-left corner, in pixels of the target.
    std::array<float, 2> resolution{};
    std::array<float, 2> offset{};
    // Seconds since start, and the root mean square of the sample window.
    float time = 0.0f;
    float energy = 0.0f;
    // WGSL aligns a vec3<f32> to 16 bytes.
    std::array<float, 2> padding{};
    std::array<float, 3> background_color{};
    // The struct's trailing padding; it carries the colour's opaque alpha, 1.0.
    float background_alpha = 1.0f;
};

// The WGSL layout: vec2 fields at 0 and 8, the floats at 16 and 20, the vec3 at 32, and the
// size rounded up to the vec3's 16-byte alignment.
static_assert(sizeof(Uniforms) == kUniformBufferSize && kUniformBufferSize == 48);
static_assert(offsetof(Uniforms, resolution) == 0);
static_assert(offsetof(Uniforms, offset) == 8);
static_assert(offsetof(Uniforms, time) == 16);
static_assert(offsetof(Uniforms, energy) == 20);
static_assert(offsetof(Uniforms, background_color) == 32);

}  // namespace deruruzo::shader_panel
