#include "settings/image_decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "settings/assets.h"

namespace deruruzo::settings {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

Bytes encode_png(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                 const Bytes& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        << image.message;
    out.resize(size);
    return out;
}

Bytes encode_jpeg(int width, int height, const Bytes& rgb) {
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(
        tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0),
        0);
    Bytes out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

Bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(rng());
    }
    return out;
}

TEST(DecodeImage, PngBecomesStraightRgba) {
    // 3 x 2 RGB: rows top to bottom, alpha made opaque.
    const Bytes rgb{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 255, 255, 255};
    auto decoded = decode_image(encode_png(3, 2, PNG_FORMAT_RGB, rgb));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_EQ(decoded->rgba, (Bytes{255, 0,  0,  255, 0,  255, 0,  255, 0,   0,   255, 255,  //
                                    10,  20, 30, 255, 40, 50,  60, 255, 255, 255, 255, 255}));

    // Colour under partial alpha is kept as it is, not premultiplied.
    const Bytes rgba{200, 100, 50, 128, 10, 20, 30, 0, 1, 2, 3, 255};
    decoded = decode_image(encode_png(3, 1, PNG_FORMAT_RGBA, rgba));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->rgba, rgba);

    decoded = decode_image(encode_png(2, 1, PNG_FORMAT_GRAY, Bytes{0, 77}));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->rgba, (Bytes{0, 0, 0, 255, 77, 77, 77, 255}));
}

TEST(DecodeImage, JpegBecomesOpaqueRgba) {
    Bytes rgb;
    for (int i = 0; i < 16 * 8; ++i) {
        rgb.insert(rgb.end(), {200, 100, 50});
    }
    const auto decoded = decode_image(encode_jpeg(16, 8, rgb));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, 16u);
    EXPECT_EQ(decoded->height, 8u);
    ASSERT_EQ(decoded->rgba.size(), 16u * 8u * 4u);
    for (std::size_t i = 0; i < decoded->rgba.size(); i += 4) {
        EXPECT_NEAR(decoded->rgba[i], 200, 3);
        EXPECT_NEAR(decoded->rgba[i + 1], 100, 3);
        EXPECT_NEAR(decoded->rgba[i + 2], 50, 3);
        EXPECT_EQ(decoded->rgba[i + 3], 255);
    }
}

void set_be32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
}

TEST(DecodeImage, DamagedInputIsAnErrorNotACrash) {
    const Bytes png = encode_png(64, 64, PNG_FORMAT_RGB, noise(64 * 64 * 3, 1));
    Bytes jpeg_rgb = noise(64 * 64 * 3, 2);
    const Bytes jpeg = encode_jpeg(64, 64, jpeg_rgb);

    // IHDR (width, height at bytes 16 and 20) claiming 40000 x 40000, with a correct CRC.
    Bytes huge_png = png;
    set_be32(huge_png, 16, 40000);
    set_be32(huge_png, 20, 40000);
    set_be32(huge_png, 29, static_cast<std::uint32_t>(crc32(0, &huge_png[12], 17)));
    // A 60000 x 60000 frame header.
    Bytes huge_jpeg = jpeg;
    for (std::size_t i = 2; i + 9 < huge_jpeg.size(); ++i) {
        if (huge_jpeg[i] == 0xFF && huge_jpeg[i + 1] == 0xC0) {
            huge_jpeg[i + 5] = 0xEA;
            huge_jpeg[i + 6] = 0x60;
            huge_jpeg[i + 7] = 0xEA;
            huge_jpeg[i + 8] = 0x60;
            break;
        }
    }
    Bytes flipped_png = png;
    flipped_png[png.size() / 2] ^= 0x40;
    Bytes png_magic_noise(png.begin(), png.begin() + 8);
    const Bytes tail = noise(500, 3);
    png_magic_noise.insert(png_magic_noise.end(), tail.begin(), tail.end());
    Bytes jpeg_magic_noise{0xFF, 0xD8, 0xFF};
    jpeg_magic_noise.insert(jpeg_magic_noise.end(), tail.begin(), tail.end());

    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"empty", {}, "empty"},
        {"random bytes", noise(1000, 4), "not a PNG or JPEG"},
        {"PNG signature only", Bytes(png.begin(), png.begin() + 8), "invalid PNG"},
        {"truncated PNG", Bytes(png.begin(), png.begin() + png.size() / 2), "invalid PNG"},
        {"PNG with a flipped bit", flipped_png, "invalid PNG"},
        {"PNG signature then noise", png_magic_noise, "invalid PNG"},
        {"huge PNG", huge_png, "too large"},
        {"truncated JPEG", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), "invalid JPEG"},
        {"JPEG signature then noise", jpeg_magic_noise, "invalid JPEG"},
        {"huge JPEG", huge_jpeg, "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_image(c.bytes);
        ASSERT_FALSE(decoded.ok());
        EXPECT_THAT(decoded.error(), HasSubstr(c.reason));
    }
}

TEST(Assets, BuiltInPicturesDecode) {
    const auto white = decode_image(white_png());
    ASSERT_TRUE(white.ok()) << white.error();
    EXPECT_EQ(white->width, 1u);
    EXPECT_EQ(white->height, 1u);
    EXPECT_EQ(white->rgba, (Bytes{255, 255, 255, 255}));

    const auto icon = decode_image(icon_png());
    ASSERT_TRUE(icon.ok()) << icon.error();
    EXPECT_EQ(icon->width, 256u);
    EXPECT_EQ(icon->height, 256u);
    auto alpha = [&](std::size_t x, std::size_t y) { return icon->rgba[(y * 256 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << "rounded corners are transparent";
    EXPECT_EQ(alpha(255, 255), 0);
    EXPECT_EQ(alpha(128, 128), 255);
}

}  // namespace
}  // namespace deruruzo::settings
