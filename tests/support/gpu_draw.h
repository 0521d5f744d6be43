// Drawing one full-screen program into an offscreen target and reading it back, for GPU tests.
// Failures fail the calling test. Test thread only, the thread that owns the gpu::Context.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "gpu/context.h"
#include "support/gpu.h"

namespace deruruzo::test {

// Records a render pass into `target`: clear to `clear`, then (when `fragment` is not empty)
// draw kFullScreenVertex with that fragment program. Submits and waits.
void render(gpu::Context& context, const OffscreenTarget& target, WGPUColor clear,
            std::string_view fragment = {});

// Reads the target back.
std::vector<uint8_t> read_pixels(gpu::Context& context, const OffscreenTarget& target);

}  // namespace deruruzo::test
