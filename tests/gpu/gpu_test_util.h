// Helpers shared by the GPU tests: a context that fails the test when the GPU is missing, and
// drawing one full-screen program into an offscreen target. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gpu/context.h"

namespace deruruzo::gpu::testing {

// A triangle that covers the whole target; fragment programs are appended to it.
inline constexpr std::string_view kFullScreenVertex = R"(
@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    let corner = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Records a render pass into `target`: clear to `clear`, then (when `fragment` is not empty)
// draw the full-screen triangle with that fragment program. Submits and waits.
void render(Context& context, const OffscreenTarget& target, WGPUColor clear,
            std::string_view fragment = {});

// Reads the target back, failing the test when that does not work.
std::vector<uint8_t> read_pixels(Context& context, const OffscreenTarget& target);

}  // namespace deruruzo::gpu::testing
