#include "main/frame_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace deruruzo::main {

std::vector<PointRect> layout_columns(PointRect area, std::size_t count) {
    std::vector<PointRect> columns;
    if (count == 0) {
        return columns;
    }
    columns.reserve(count);
    const float n = static_cast<float>(count);
    const float width = (area.width - kColumnGap * (n - 1.0f)) / n;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = area.x + static_cast<float>(i) * (width + kColumnGap);
        columns.push_back({x, area.y, width, area.height});
    }
    return columns;
}

std::size_t take_new_samples(shader_panel::SampleWindow& window, rt_ring::Consumer& consumer) {
    const std::size_t waiting = consumer.waiting();
    if (waiting == 0) {
        return 0;
    }
    const std::size_t n = std::min(waiting, shader_panel::kSampleWindowSize);
    std::memmove(window.data(), window.data() + n,
                 (shader_panel::kSampleWindowSize - n) * sizeof(float));
    return consumer.pop(std::span<float>(window).subspan(shader_panel::kSampleWindowSize - n));
}

float sample_energy(std::span<const float, shader_panel::kSampleWindowSize> window) {
    float sum = 0.0f;
    for (float s : window) {
        sum += s * s;
    }
    return std::sqrt(sum / static_cast<float>(shader_panel::kSampleWindowSize));
}

float running_time(std::chrono::steady_clock::duration elapsed) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

}  // namespace deruruzo::main
