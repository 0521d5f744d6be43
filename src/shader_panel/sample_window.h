// The samples every column program sees: the newest 4096, oldest first, as 32-bit floats.
// The frame loop fills one window per frame and shares a copy with the columns' callbacks.
#pragma once

#include <array>
#include <cstddef>

namespace deruruzo::shader_panel {

inline constexpr std::size_t kSampleWindowSize = 4096;
using SampleWindow = std::array<float, kSampleWindowSize>;

}  // namespace deruruzo::shader_panel
