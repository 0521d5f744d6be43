// PNG through libpng's simplified API, JPEG through TurboJPEG; both report corrupt data as
// errors rather than aborting.
#include "settings/image_decode.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace deruruzo::settings {
namespace {

constexpr std::array<std::uint8_t, 8> kPngMagic{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> kJpegMagic{0xFF, 0xD8, 0xFF};

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

Result<void> check_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) {
        return err("the image is empty (" + std::to_string(width) + " x " + std::to_string(height) +
                   ")");
    }
    if (width > kMaxImageSide || height > kMaxImageSide || width * height * 4 > kMaxImageBytes) {
        return err("the image is too large (" + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels; at most " + std::to_string(kMaxImageSide) +
                   " per side and " + std::to_string(kMaxImageBytes >> 20) + " MiB of pixels)");
    }
    return {};
}

struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes) {
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) {
        return err(std::string("invalid PNG: ") + png.image.message);
    }
    TRY(check_size(png.image.width, png.image.height));
    png.image.format = PNG_FORMAT_RGBA;
    DecodedImage out{png.image.width, png.image.height, {}};
    out.rgba.resize(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, out.rgba.data(), 0, nullptr)) {
        return err(std::string("invalid PNG: ") + png.image.message);
    }
    return out;
}

struct TjHandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleDeleter>;

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
    TjHandle tj(tjInitDecompress());
    if (!tj) {
        return err(std::string("cannot start the JPEG decoder: ") + tjGetErrorStr2(nullptr));
    }
    // TurboJPEG's API takes non-const buffers but does not write to them.
    auto* data = const_cast<unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colorspace) !=
        0) {
        return err(std::string("invalid JPEG: ") + tjGetErrorStr2(tj.get()));
    }
    if (width <= 0 || height <= 0) {
        return err("invalid JPEG: no image size");
    }
    TRY(check_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));
    DecodedImage out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // Stopping on warnings turns truncated and damaged data (which the decoder would fill with
    // grey) into errors.
    if (tjDecompress2(tj.get(), data, size, out.rgba.data(), width, 0, height, TJPF_RGBA,
                      TJFLAG_STOPONWARNING) != 0) {
        return err(std::string("invalid JPEG: ") + tjGetErrorStr2(tj.get()));
    }
    return out;
}

}  // namespace

Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, kPngMagic)) {
        return decode_png(bytes);
    }
    if (starts_with(bytes, kJpegMagic)) {
        return decode_jpeg(bytes);
    }
    if (bytes.empty()) {
        return err("the image file is empty");
    }
    return err("not a PNG or JPEG image");
}

}  // namespace deruruzo::settings
