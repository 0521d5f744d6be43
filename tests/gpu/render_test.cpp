// Drawing into offscreen targets and reading the texels back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "gpu/context.h"
#include "gpu_test_util.h"

namespace deruruzo::gpu {
namespace {

using testing::read_pixels;
using testing::render;

struct Rgba {
    int r, g, b, a;
};

// Every texel within one step of `want` (rounding of 0.5 differs between GPUs).
void expect_all_texels(const std::vector<uint8_t>& pixels, Rgba want, const std::string& what) {
    ASSERT_FALSE(pixels.empty()) << what;
    int mismatches = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const Rgba got{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
        if (std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 ||
            std::abs(got.b - want.b) > 1 || std::abs(got.a - want.a) > 1) {
            if (++mismatches <= 3) {
                ADD_FAILURE() << what << ": texel " << i / 4 << " is (" << got.r << ", " << got.g
                              << ", " << got.b << ", " << got.a << "), want (" << want.r << ", "
                              << want.g << ", " << want.b << ", " << want.a << ")";
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << what;
}

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Result<Context> created = Context::create();
        ASSERT_TRUE(created.ok()) << created.error();
        context_.emplace(std::move(created).value());
    }
    Context& context() { return *context_; }

  private:
    std::optional<Context> context_;
};

struct FormatCase {
    const char* name;
    WGPUTextureFormat format;
    Rgba cleared;  // after clearing to (0.25, 0.5, 0.75, 1)
    Rgba drawn;    // after drawing (1, 0.5, 0, 1)
};

// sRGB targets store the encoded value: linear 0.25, 0.5, 0.75 become 137, 188, 225.
// BGRA targets come back in RGBA order.
const FormatCase kFormats[] = {
    {"rgba8unorm", WGPUTextureFormat_RGBA8Unorm, {64, 128, 191, 255}, {255, 128, 0, 255}},
    {"rgba8unorm-srgb", WGPUTextureFormat_RGBA8UnormSrgb, {137, 188, 225, 255}, {255, 188, 0, 255}},
    {"bgra8unorm", WGPUTextureFormat_BGRA8Unorm, {64, 128, 191, 255}, {255, 128, 0, 255}},
};

TEST_F(RenderTest, ClearAndDrawReachEveryTexelInEachFormat) {
    constexpr std::string_view kOrange = R"(
@fragment
fn fs_main() -> @location(0) vec4f {
    return vec4f(1.0, 0.5, 0.0, 1.0);
}
)";
    for (const FormatCase& c : kFormats) {
        Result<OffscreenTarget> target = context().create_offscreen_target(64, 64, c.format);
        ASSERT_TRUE(target.ok()) << c.name << ": " << target.error();

        render(context(), *target, {0.25, 0.5, 0.75, 1.0});
        expect_all_texels(read_pixels(context(), *target), c.cleared,
                          std::string(c.name) + " clear");

        render(context(), *target, {0.0, 0.0, 1.0, 1.0}, kOrange);
        expect_all_texels(read_pixels(context(), *target), c.drawn, std::string(c.name) + " draw");
    }
}

// A width whose rows need padding in the copy, and a program whose output names its own
// texel, show that rows come back in order, top first, without padding or shifts.
TEST_F(RenderTest, TexelsComeBackAtTheirOwnCoordinates) {
    constexpr uint32_t kWidth = 50;
    constexpr uint32_t kHeight = 30;
    constexpr std::string_view kCoordinates = R"(
@fragment
fn fs_main(@builtin(position) p: vec4f) -> @location(0) vec4f {
    return vec4f(floor(p.x) / 255.0, floor(p.y) / 255.0, 1.0, 1.0);
}
)";
    Result<OffscreenTarget> target =
        context().create_offscreen_target(kWidth, kHeight, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(target.ok()) << target.error();
    render(context(), *target, {0.0, 0.0, 0.0, 0.0}, kCoordinates);

    std::vector<uint8_t> pixels = read_pixels(context(), *target);
    ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight * 4);
    int mismatches = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t* texel = &pixels[(size_t{y} * kWidth + x) * 4];
            if (texel[0] != x || texel[1] != y || texel[2] != 255 || texel[3] != 255) {
                if (++mismatches <= 3) {
                    ADD_FAILURE() << "texel (" << x << ", " << y << ") is (" << int{texel[0]}
                                  << ", " << int{texel[1]} << ", " << int{texel[2]} << ", "
                                  << int{texel[3]} << ")";
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace deruruzo::gpu
