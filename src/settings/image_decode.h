// Decoding PNG and JPEG pictures into 8-bit RGBA for GPU textures and the window icon, within a
// fixed memory budget whatever the file claims. Pure function, any thread.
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

// What a header may claim; beyond this a picture is refused. A PNG is inflated in full however
// small it is shown, so this bounds the work (a few seconds of CPU here for the largest).
inline constexpr std::uint32_t kMaxImageSide = 32768;
inline constexpr std::uint64_t kMaxImageBytes = 512ull << 20;

// The memory budget: the decoded picture takes at most 64 MiB (4096 x 4096 RGBA; larger ones are
// decoded scaled down), and decoding needs little beside it: a few rows for a PNG, and for a
// progressive JPEG, whose coefficients are kept whole at full size, at most 192 MiB (more is
// refused).
inline constexpr std::uint64_t kDecodedBudgetBytes = 64ull << 20;
inline constexpr std::uint64_t kJpegWorkBudgetBytes = 192ull << 20;

struct DecodeLimits {
    // The longest side anything will show; a picture is decoded no larger than needed to fill
    // it (the caller shrinks the rest of the way, as decoding scales only in steps).
    std::uint32_t max_side = kMaxImageSide;
    // At most this many bytes of RGBA (at least one pixel's worth is always allowed).
    std::uint64_t max_bytes = kDecodedBudgetBytes;
};

// PNG or JPEG, told apart by content. A picture over `limits` comes out scaled down, keeping
// its aspect: a JPEG by m/8 (m = 1..8), a PNG by an integer factor, averaging each box (an
// interlaced PNG takes the box's first pixel instead). Corrupt or truncated PNG data, absurd
// sizes and JPEG data the decoder cannot go on with are error values, never a crash; a JPEG that
// decodes with only a warning (a missing end, stray bytes, damage) is shown as decoded, as other
// viewers show it. CMYK JPEGs come out as RGB.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes,
                                  const DecodeLimits& limits = {});

}  // namespace deruruzo::settings
