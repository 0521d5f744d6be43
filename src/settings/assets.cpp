#include "settings/assets.h"

#include <cstddef>

// Generated at build time from assets/*.png.
extern const unsigned char icon_png_data[];
extern const std::size_t icon_png_data_size;
extern const unsigned char white_png_data[];
extern const std::size_t white_png_data_size;

namespace deruruzo::settings {

std::span<const std::uint8_t> icon_png() {
    return {icon_png_data, icon_png_data_size};
}

std::span<const std::uint8_t> white_png() {
    return {white_png_data, white_png_data_size};
}

}  // namespace deruruzo::settings
