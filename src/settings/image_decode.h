// Decoding PNG and JPEG pictures into 8-bit RGBA for GPU textures and the window icon. Pure
// function, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace deruruzo::settings {

// 8-bit RGBA, straight (not premultiplied) alpha, rows top to bottom, no padding.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Limits that keep a hostile or corrupt header from asking for gigabytes.
inline constexpr std::uint32_t kMaxImageSide = 32768;
inline constexpr std::uint64_t kMaxImageBytes = 512ull << 20;

// PNG or JPEG, told apart by content. Corrupt, truncated or absurdly large input is an error
// value, never a crash; a JPEG with recoverable damage (which decoders would fill with grey) is
// an error too.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace deruruzo::settings
