// The two pictures built into the program: the window icon and the one-pixel white texture of
// columns without an image of their own. Static read-only bytes, valid for the whole run.
#pragma once

#include <cstdint>
#include <span>

namespace deruruzo::settings {

// 256 x 256 RGBA PNG.
std::span<const std::uint8_t> icon_png();

// 1 x 1 PNG, one opaque white pixel.
std::span<const std::uint8_t> white_png();

}  // namespace deruruzo::settings
