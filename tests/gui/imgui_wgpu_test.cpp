// ImGui frames drawn by our WebGPU renderer into offscreen targets, checked texel by texel.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gpu/context.h"
#include "gpu/strings.h"
#include "gui/imgui_wgpu.h"
#include "support/gpu.h"

namespace deruruzo::gui {
namespace {

// Channels are plain ints from 0 to 255, so the differences taken in near() can go below zero
// without unsigned wraparound.
struct Rgba {
    int r, g, b, a;
};

// Lets gtest messages and `<<` after an expectation print a pixel as its four channel values.
std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// True when each of the four channels is within `tolerance` of the wanted one; a tolerance of 0
// demands an exact match. For example, (129, 0, 126, 255) is near (128, 0, 127, 255) with
// tolerance 2.
bool near(Rgba got, Rgba want, int tolerance) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

// Pixels read back from a target, addressed in pixels.
class Image {
  public:
    // `rgba` holds 4 bytes per pixel, row after row with no padding, so the height is implied by
    // its size. at() checks no bounds.
    Image(std::vector<uint8_t> rgba, uint32_t width) : rgba_(std::move(rgba)), width_(width) {}
    Rgba at(uint32_t x, uint32_t y) const {
        // Widening y to size_t before multiplying keeps the product from wrapping in 32 bits. For
        // a width of 160, pixel (3, 2) starts at byte (2 * 160 + 3) * 4 = 1292.
        const size_t i = (size_t{y} * width_ + x) * 4;
        return {rgba_[i], rgba_[i + 1], rgba_[i + 2], rgba_[i + 3]};
    }
    // How many pixels of the rectangle [x0, x1) x [y0, y1) differ from `background`.
    int count_unlike(Rgba background, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
        // The tolerance is fixed at 2. An empty rectangle (x1 <= x0 or y1 <= y0) counts 0, so an
        // expected 0 over it passes without looking at anything.
        int n = 0;
        for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) {
                n += near(at(x, y), background, 2) ? 0 : 1;
            }
        }
        return n;
    }

  private:
    std::vector<uint8_t> rgba_;
    uint32_t width_;
};

// Each ImU32 colour is paired with an Rgba of the same channels; the two must be changed together.
constexpr ImU32 kRectColor = IM_COL32(200, 100, 50, 255);
constexpr Rgba kRect{200, 100, 50, 255};
constexpr ImU32 kClippedColor = IM_COL32(30, 160, 220, 255);
constexpr Rgba kClipped{30, 160, 220, 255};
// What a target cleared with kClearBlack reads back as.
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr WGPUColor kClearBlack{0.0, 0.0, 0.0, 1.0};

// Display size of every frame, in points.
constexpr float kWidthPoints = 160.0f;
// A scale of 2 makes a 320 by 240 pixel target, as in the scale2 cases.
constexpr float kHeightPoints = 120.0f;

// Each test gets a fresh GPU context and ImGui context. make() must run before frame(), since
// frame() dereferences renderer_ and target_.
class ImGuiRendererTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // If no GPU context can be created, ASSERT_TRUE ends SetUp and gtest skips the test body.
        Result<gpu::Context> created = gpu::Context::create();
        ASSERT_TRUE(created.ok()) << created.error();
        gpu_.emplace(std::move(created).value());
        imgui_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(imgui_);
        // With no ini file name ImGui neither reads nor writes settings, so results do not depend
        // on files left by earlier runs.
        ImGui::GetIO().IniFilename = nullptr;
    }
    // The ImGui context goes first, then the renderer and target. gpu_ is declared first, so it is
    // destroyed last, after everything made from its device.
    void TearDown() override {
        ImGui::DestroyContext(imgui_);
        renderer_.reset();
        target_.reset();
    }

    // A renderer for `format` and a target of the display size times `scale`.
    void make(WGPUTextureFormat format, float scale = 1.0f) {
        // Kept for frame(), which hands it to ImGui as the framebuffer scale, and for px().
        scale_ = scale;
        // The renderer is built for `format`, and the target at 92 uses the same format.
        Result<ImGuiRenderer> renderer = ImGuiRenderer::create(
            {.device = gpu_->device(), .queue = gpu_->queue(), .target_format = format});
        ASSERT_TRUE(renderer.ok()) << renderer.error();
        renderer_.emplace(std::move(renderer).value());
        // Sizes truncate toward zero: 160 by 120 points at scale 2 give 320 by 240 pixels.
        Result<test::OffscreenTarget> target =
            test::create_offscreen_target(*gpu_, static_cast<uint32_t>(kWidthPoints * scale),
                                          static_cast<uint32_t>(kHeightPoints * scale), format);
        ASSERT_TRUE(target.ok()) << target.error();
        target_.emplace(std::move(target).value());
    }

    // One ImGui frame with `build` as its content, drawn over `clear`; no GPU error allowed.
    Image frame(const std::function<void()>& build, WGPUColor clear = kClearBlack) {
        // Set on every frame: ImGui::NewFrame needs a display size and a positive DeltaTime. The
        // framebuffer scale tells ImGui how many pixels make a point.
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kWidthPoints, kHeightPoints);
        io.DisplayFramebufferScale = ImVec2(scale_, scale_);
        io.DeltaTime = 1.0f / 60.0f;
        // The scope spans the font update, recording and submit, so the pop at 128 reports any GPU
        // error from any of them.
        gpu_->push_error_scope();
        // Runs before ImGui::NewFrame on every frame; FontChangesReachTheTexture relies on it
        // picking up an atlas rebuilt between two frames.
        Result<void> fonts = renderer_->new_frame();
        EXPECT_TRUE(fonts.ok()) << fonts.error();
        ImGui::NewFrame();
        build();
        // Finalizes the draw data that render() reads at 122.
        ImGui::Render();

        WGPUDevice device = gpu_->device();
        // A new encoder on each frame. The Clear load op wipes the previous frame, so each Image
        // shows only this frame's drawing.
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
        WGPURenderPassColorAttachment attachment{.view = target_->view.get(),
                                                 .loadOp = WGPULoadOp_Clear,
                                                 .storeOp = WGPUStoreOp_Store,
                                                 .clearValue = clear};
        WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1,
                                                 .colorAttachments = &attachment};
        // The pass is ended at 124, before the encoder is finished at 125, as WebGPU requires.
        gpu::RenderPassEncoder pass(
            wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
        // The target's pixel size is passed, and clip rectangles are cut to it; see the strip at
        // 177 that reaches past the display.
        renderer_->render(*ImGui::GetDrawData(), pass.get(),
                          {.width = target_->width, .height = target_->height});
        wgpuRenderPassEncoderEnd(pass.get());
        gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
        // wgpuQueueSubmit takes an array, so `raw` is passed as a one-element array; `commands`
        // still owns the buffer.
        WGPUCommandBuffer raw = commands.get();
        wgpuQueueSubmit(gpu_->queue(), 1, &raw);
        Result<void> error = gpu_->pop_error_scope();
        EXPECT_TRUE(error.ok()) << error.error();

        // Read after the submit, so the pixels are those of this frame.
        Result<std::vector<uint8_t>> pixels =
            test::read_texture_rgba8(*gpu_, target_->texture.get());
        EXPECT_TRUE(pixels.ok()) << pixels.error();
        // If the readback fails, an all-zero image of the right size keeps later at() calls in
        // bounds. Its alpha of 0 matches neither kBlack nor any colour here, so the pixel checks
        // fail instead of crashing.
        return Image(pixels.ok()
                         ? std::move(pixels).value()
                         : std::vector<uint8_t>(size_t{target_->width} * target_->height * 4),
                     target_->width);
    }

    // A point of the display as a pixel of the target.
    uint32_t px(float points) const { return static_cast<uint32_t>(points * scale_); }

    // Optional so that SetUp can build the context after the fixture exists and TearDown can drop
    // the members in a set order.
    std::optional<gpu::Context> gpu_;
    ImGuiContext* imgui_ = nullptr;
    std::optional<ImGuiRenderer> renderer_;
    std::optional<test::OffscreenTarget> target_;
    float scale_ = 1.0f;
};

// `name` becomes the test name suffix through the lambda at 206, so it must be unique and usable
// as an identifier.
struct TargetCase {
    const char* name;
    WGPUTextureFormat format;
    float scale;
};

class WidgetFrame : public ImGuiRendererTest, public ::testing::WithParamInterface<TargetCase> {};

// A window with a button and text on the left; on the right a filled rectangle, and one drawn
// half outside its clip rectangle; text on the bottom left over the cleared target.
TEST_P(WidgetFrame, DrawsColoursClipsAndText) {
    make(GetParam().format, GetParam().scale);
    // Starts true, so the EXPECT_FALSE at 181 passes only if Button really returned false during
    // the frame.
    bool clicked = true;
    const Image image = frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(80, 60));
        // With no title bar, the window's 80 by 60 points are its content panel alone.
        ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoTitleBar);
        clicked = ImGui::Button("OK");
        ImGui::Text("Text");
        ImGui::End();
        // The foreground list draws over every window, so these shapes are not hidden by the
        // widgets window.
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        draw->AddRectFilled(ImVec2(100, 10), ImVec2(150, 40), kRectColor);
        // The clip rectangle spans x 100 to 130 and the rectangle spans x 110 to 150, so only x
        // 110 to 130 may show.
        draw->PushClipRect(ImVec2(100, 60), ImVec2(130, 110));
        draw->AddRectFilled(ImVec2(110, 70), ImVec2(150, 100), kClippedColor);
        draw->PopClipRect();
        draw->AddText(ImVec2(4, 80), IM_COL32_WHITE, "Hello");
        // A clip rectangle reaching past the display's edges is cut to the target.
        draw->PushClipRect(ImVec2(-50, 112), ImVec2(400, 400));
        draw->AddRectFilled(ImVec2(100, 112), ImVec2(200, 200), kRectColor);
        draw->PopClipRect();
    });
    EXPECT_FALSE(clicked);

    // The straight colour, whether or not the target encodes sRGB.
    EXPECT_PRED3(near, image.at(px(101), px(11)), kRect, 2) << image.at(px(101), px(11));
    // The rectangle covers [100, 150) by [10, 40) in points, so px(150) - 1 is its last pixel
    // column.
    EXPECT_PRED3(near, image.at(px(150) - 1, px(40) - 1), kRect, 2);
    EXPECT_PRED3(near, image.at(px(125), px(25)), kRect, 2);
    EXPECT_EQ(image.count_unlike(kRect, px(100), px(10), px(150), px(40)), 0);
    // Just outside the rectangle, and a corner far from everything: the clear colour.
    EXPECT_PRED3(near, image.at(px(150), px(25)), kBlack, 0) << image.at(px(150), px(25));
    EXPECT_PRED3(near, image.at(px(125), px(41)), kBlack, 0);
    // Right of both rectangles and above the bottom strip that starts at y 112.
    EXPECT_EQ(image.count_unlike(kBlack, px(152), 0, px(160), px(110)), 0);
    EXPECT_EQ(image.count_unlike(kRect, px(100), px(112), px(160), px(120)), 0);

    // The clipped rectangle shows only left of x = 130.
    EXPECT_EQ(image.count_unlike(kClipped, px(110), px(70), px(130), px(100)), 0);
    // From the clip edge at x 130 to past the rectangle's end; any leak across the clip shows
    // here.
    EXPECT_EQ(image.count_unlike(kBlack, px(130), px(60), px(152), px(110)), 0);

    // Text leaves some lit pixels where it was drawn and none beside it.
    const int lit = image.count_unlike(kBlack, 0, px(78), px(60), px(100));
    // The threshold scales with pixel area: 20 at scale 1 and 80 at scale 2.
    EXPECT_GT(lit, static_cast<int>(20 * GetParam().scale * GetParam().scale)) << lit;
    EXPECT_EQ(image.count_unlike(kBlack, px(60), px(78), px(95), px(110)), 0);
    // The window with its button and text is drawn, not left as the clear colour.
    EXPECT_GT(image.count_unlike(kBlack, 0, 0, px(80), px(60)), px(80) * px(60) / 2);
}

// Five cases: three formats at scale 1, and the sRGB and plain RGBA8 formats at scale 2.
INSTANTIATE_TEST_SUITE_P(
    Targets, WidgetFrame,
    ::testing::Values(TargetCase{"rgba8", WGPUTextureFormat_RGBA8Unorm, 1.0f},
                      TargetCase{"bgra8", WGPUTextureFormat_BGRA8Unorm, 1.0f},
                      TargetCase{"rgba8_srgb", WGPUTextureFormat_RGBA8UnormSrgb, 1.0f},
                      TargetCase{"rgba8_srgb_scale2", WGPUTextureFormat_RGBA8UnormSrgb, 2.0f},
                      TargetCase{"rgba8_scale2", WGPUTextureFormat_RGBA8Unorm, 2.0f}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

TEST_F(ImGuiRendererTest, BlendsStraightAlphaAndKeepsTargetOpaque) {
    make(WGPUTextureFormat_RGBA8Unorm);
    const Image image = frame(
        [] {
            // Alpha 128 of 255 is about 0.502, so red 255 * 0.502 gives 128 and the blue clear 255
            // * 0.498 gives 127, as expected at 224.
            ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50),
                                                          IM_COL32(255, 0, 0, 128));
        },
        WGPUColor{0.0, 0.0, 1.0, 1.0});
    // colour: src * a + dst * (1 - a); alpha: a + dst_a * (1 - a) = 1.
    EXPECT_PRED3(near, image.at(30, 30), (Rgba{128, 0, 127, 255}), 2) << image.at(30, 30);
    // Outside the rectangle only the blue clear remains, exactly.
    EXPECT_PRED3(near, image.at(60, 60), (Rgba{0, 0, 255, 255}), 0);
}

// One rectangle per pixel, coloured by position: more than 65536 vertices in one draw list,
// so later commands start at a vertex offset.
void draw_gradient() {
    // 160 * 120 = 19200 rectangles of 4 vertices make 76800 vertices, more than 16-bit indices can
    // reach from one base.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    for (int y = 0; y < static_cast<int>(kHeightPoints); ++y) {
        for (int x = 0; x < static_cast<int>(kWidthPoints); ++x) {
            // Channels stay within 0 to 255: x up to 159, y * 2 up to 238, and 255 - x down to 96.
            draw->AddRectFilled(ImVec2(static_cast<float>(x), static_cast<float>(y)),
                                ImVec2(static_cast<float>(x + 1), static_cast<float>(y + 1)),
                                IM_COL32(x, y * 2, 255 - x, 255));
        }
    }
}

TEST_F(ImGuiRendererTest, BuffersGrowForABigFrameAndAreReusedAfterwards) {
    make(WGPUTextureFormat_RGBA8Unorm);
    auto one_rect = [] {
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), kRectColor);
    };
    // The first small frame gives the baseline sizes the big frame must exceed.
    frame(one_rect);
    const uint64_t small_vertices = renderer_->vertex_buffer_size();
    const uint64_t small_indices = renderer_->index_buffer_size();

    const Image gradient = frame(draw_gradient);
    const uint64_t pixels = static_cast<uint64_t>(kWidthPoints * kHeightPoints);
    const uint64_t big_vertices = renderer_->vertex_buffer_size();
    const uint64_t big_indices = renderer_->index_buffer_size();
    // Lower bounds are the gradient's own geometry: 4 vertices and 6 indices per rectangle.
    EXPECT_GE(big_vertices, pixels * 4 * sizeof(ImDrawVert));
    EXPECT_GE(big_indices, pixels * 6 * sizeof(ImDrawIdx));
    EXPECT_GT(big_vertices, small_vertices);
    EXPECT_GT(big_indices, small_indices);
    // x & (x - 1) is zero only for powers of two and zero; the bound at 254 rules out zero.
    EXPECT_EQ(big_vertices & (big_vertices - 1), 0u) << "not a power of two: " << big_vertices;
    EXPECT_EQ(big_indices & (big_indices - 1), 0u) << "not a power of two: " << big_indices;
    // Counts every mismatch but reports only the first three, so one bad offset does not flood the
    // log.
    int wrong = 0;
    // 160 by 120 is the display size, since this target is at scale 1.
    for (uint32_t y = 0; y < 120; ++y) {
        for (uint32_t x = 0; x < 160; ++x) {
            const Rgba want{static_cast<int>(x), static_cast<int>(y * 2), static_cast<int>(255 - x),
                            255};
            if (!near(gradient.at(x, y), want, 1) && ++wrong <= 3) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << gradient.at(x, y)
                              << ", want " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);

    // A small frame again: same buffers, and only its own geometry on screen.
    const Image small = frame(one_rect);
    // Buffers do not shrink after the big frame; the same sizes are kept.
    EXPECT_EQ(renderer_->vertex_buffer_size(), big_vertices);
    EXPECT_EQ(renderer_->index_buffer_size(), big_indices);
    EXPECT_PRED3(near, small.at(15, 15), kRect, 2);
    // Everything right of the small rectangle is the clear colour, so nothing from the gradient
    // frame is drawn again.
    EXPECT_EQ(small.count_unlike(kBlack, 30, 0, 160, 120), 0);
}

// Draws a full-target triangle in one colour with its own pipeline, inside a user callback.
struct SolidCallback {
    ImGuiRenderer* renderer = nullptr;
    gpu::RenderPipeline pipeline;
    // Order is x, y, width, height, as wgpuRenderPassEncoderSetScissorRect takes them.
    uint32_t scissor[4] = {};
    int calls = 0;

    // Static, so its address fits ImDrawCallback; the object arrives through UserCallbackData.
    static void run(const ImDrawList*, const ImDrawCmd* cmd) {
        auto* self = static_cast<SolidCallback*>(cmd->UserCallbackData);
        WGPURenderPassEncoder pass = self->renderer->active_pass();
        // Counted even without an active pass, so a call made outside render() still shows in
        // `calls`.
        ++self->calls;
        if (pass == nullptr) {
            return;
        }
        // Replaces the pipeline and scissor inside ImGui's pass; the test queues
        // ImDrawCallback_ResetRenderState after this callback for that reason.
        wgpuRenderPassEncoderSetPipeline(pass, self->pipeline.get());
        wgpuRenderPassEncoderSetScissorRect(pass, self->scissor[0], self->scissor[1],
                                            self->scissor[2], self->scissor[3]);
        // Three vertices and no buffers: the vertex shader derives the corners from the vertex
        // index.
        wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    }
};

// Indices 0, 1 and 2 give corners (0, 0), (2, 0) and (0, 2), mapped to (-1, -1), (3, -1) and (-1,
// 3), a triangle covering the whole clip square. Every fragment is magenta, (255, 0, 255, 255).
gpu::RenderPipeline solid_pipeline(WGPUDevice device, WGPUTextureFormat format) {
    constexpr std::string_view program = R"(
@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    let corner = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
}
@fragment
fn fs_main() -> @location(0) vec4f { return vec4f(1.0, 0.0, 1.0, 1.0); }
)";
    gpu::ShaderModule module = gpu::create_shader_module(device, program, "solid");
    // No blend state, so the magenta replaces whatever is under it; `format` must be the pass
    // target's format.
    WGPUColorTargetState color{.format = format};
    WGPUFragmentState fragment{.module = module.get(),
                               .entryPoint = gpu::to_view("fs_main"),
                               .targetCount = 1,
                               .targets = &color};
    WGPURenderPipelineDescriptor descriptor{
        .vertex = {.module = module.get(), .entryPoint = gpu::to_view("vs_main")},
        .fragment = &fragment,
    };
    return gpu::RenderPipeline(wgpuDeviceCreateRenderPipeline(device, &descriptor));
}

// An ImTextureID for `view`, made as render() expects one: a bind group of one filterable
// float 2D texture at binding 0. The layout is the test's own; an equal one is interchangeable.
gpu::BindGroup image_group(WGPUDevice device, WGPUTextureView view) {
    const WGPUBindGroupLayoutEntry layout_entry{
        .binding = 0,
        .visibility = WGPUShaderStage_Fragment,
        .texture = {.sampleType = WGPUTextureSampleType_Float,
                    .viewDimension = WGPUTextureViewDimension_2D}};
    const WGPUBindGroupLayoutDescriptor layout_descriptor{.entryCount = 1,
                                                          .entries = &layout_entry};
    const gpu::BindGroupLayout layout(wgpuDeviceCreateBindGroupLayout(device, &layout_descriptor));
    // Only the texture view is bound; the rest of the entry stays zero.
    const WGPUBindGroupEntry entry{.binding = 0, .textureView = view};
    const WGPUBindGroupDescriptor descriptor{
        .layout = layout.get(), .entryCount = 1, .entries = &entry};
    return gpu::BindGroup(wgpuDeviceCreateBindGroup(device, &descriptor));
}

TEST_F(ImGuiRendererTest, UserTexturesAndCallbacksDrawInOrder) {
    make(WGPUTextureFormat_RGBA8Unorm);
    // A 2x2 green texture for ImGui::Image-style drawing.
    WGPUTextureDescriptor texture_descriptor{
        .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
        .size = {.width = 2, .height = 2},
        .format = WGPUTextureFormat_RGBA8Unorm};
    gpu::Texture texture(wgpuDeviceCreateTexture(gpu_->device(), &texture_descriptor));
    // Four green texels of 4 bytes each, 16 bytes in all.
    const std::vector<uint8_t> green = {0, 255, 0, 255, 0, 255, 0, 255,
                                        0, 255, 0, 255, 0, 255, 0, 255};
    const WGPUTexelCopyTextureInfo destination{.texture = texture.get()};
    // 8 bytes per row, which is 2 texels of 4 bytes each.
    const WGPUTexelCopyBufferLayout layout{.bytesPerRow = 8, .rowsPerImage = 2};
    const WGPUExtent3D size{.width = 2, .height = 2};
    wgpuQueueWriteTexture(gpu_->queue(), &destination, green.data(), green.size(), &layout, &size);
    gpu::TextureView view(wgpuTextureCreateView(texture.get(), nullptr));
    const gpu::BindGroup group = image_group(gpu_->device(), view.get());
    // The bind group handle is the texture id; `group` lives until the end of the test, past the
    // frame that samples it.
    const auto image = static_cast<ImTextureID>(group.get());
    ASSERT_NE(image, nullptr);

    // The strip spans x 40 to 80 over the full 120-pixel height.
    SolidCallback callback{.renderer = &*renderer_,
                           .pipeline = solid_pipeline(gpu_->device(), target_->format),
                           .scissor = {40, 0, 40, 120}};
    const Image out = frame([&] {
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        // Under the callback's strip: overdrawn by it.
        draw->AddRectFilled(ImVec2(0, 0), ImVec2(160, 30), kRectColor);
        draw->AddCallback(&SolidCallback::run, &callback);
        draw->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
        // After it: on top again, drawn with ImGui's pipeline and the user texture.
        draw->AddRectFilled(ImVec2(0, 40), ImVec2(160, 60), kClippedColor);
        draw->AddImage(image, ImVec2(0, 80), ImVec2(160, 100));
    });

    // Exactly one call, so render() ran each callback once.
    EXPECT_EQ(callback.calls, 1);
    EXPECT_PRED3(near, out.at(20, 10), kRect, 2) << out.at(20, 10);
    // A tolerance of 0, because the pipeline writes without blending.
    EXPECT_PRED3(near, out.at(60, 10), (Rgba{255, 0, 255, 255}), 0) << out.at(60, 10);
    // No ImGui geometry lies at y 70, so only the triangle shows there.
    EXPECT_PRED3(near, out.at(60, 70), (Rgba{255, 0, 255, 255}), 0);
    // Inside the strip but drawn after the callback, so kClipped covers the magenta.
    EXPECT_PRED3(near, out.at(60, 50), kClipped, 2) << out.at(60, 50);
    EXPECT_PRED3(near, out.at(120, 50), kClipped, 2);
    // Inside the strip too; the image, drawn after the callback, is sampled from the green
    // texture.
    EXPECT_PRED3(near, out.at(60, 90), (Rgba{0, 255, 0, 255}), 2) << out.at(60, 90);
    EXPECT_PRED3(near, out.at(120, 90), (Rgba{0, 255, 0, 255}), 2);
    // Outside the strip and all geometry, so only the clear colour remains.
    EXPECT_PRED3(near, out.at(120, 70), kBlack, 0);
}

TEST_F(ImGuiRendererTest, FontChangesReachTheTexture) {
    make(WGPUTextureFormat_RGBA8Unorm);
    auto text = [] {
        ImGui::GetForegroundDrawList()->AddText(ImVec2(2, 2), IM_COL32_WHITE, "WWWW");
    };
    // Lit pixels with the font the context starts with.
    const int small = frame(text).count_unlike(kBlack, 0, 0, 160, 120);

    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    ImFontConfig config;
    config.SizePixels = 26.0f;
    io.Fonts->AddFontDefault(&config);
    // The renderer must pick up the rebuilt atlas; otherwise the text would draw from stale
    // glyphs.
    const Image big = frame(text);
    // Twice the size: about four times the lit pixels.
    EXPECT_GT(big.count_unlike(kBlack, 0, 0, 160, 120), small * 3) << small;
}

TEST_F(ImGuiRendererTest, RefusesMissingDeviceOrFormat) {
    // A null device is refused.
    EXPECT_FALSE(ImGuiRenderer::create({.device = nullptr,
                                        .queue = gpu_->queue(),
                                        .target_format = WGPUTextureFormat_RGBA8Unorm})
                     .ok());
    // target_format is left value-initialized, and that is refused too.
    EXPECT_FALSE(ImGuiRenderer::create({.device = gpu_->device(), .queue = gpu_->queue()}).ok());
}

}  // namespace
}  // namespace deruruzo::gui
