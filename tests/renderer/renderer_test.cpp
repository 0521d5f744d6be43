// The renderer's frame: order of the callbacks' steps, the lock they run under, viewport and
// scissor, the release of callbacks and of the store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gpu/context.h"
#include "gpu/strings.h"
#include "renderer/renderer.h"
#include "support/gpu.h"

namespace deruruzo::renderer {
namespace {

constexpr WGPUTextureFormat kFormat = WGPUTextureFormat_RGBA8Unorm;

// Fills its whole viewport with opaque green.
constexpr std::string_view kSolidProgram = R"(
@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    let corner = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4f(corner * 2.0 - 1.0, 0.0, 1.0);
}
@fragment
fn fs_main() -> @location(0) vec4f {
    return vec4f(0.0, 1.0, 0.0, 1.0);
}
)";

enum class LockState { Exclusive, Shared, Free };

// What another thread can get of the lock right now.
LockState probe(std::shared_mutex& lock) {
    LockState state = LockState::Free;
    std::thread([&] {
        if (lock.try_lock()) {
            lock.unlock();
        } else if (lock.try_lock_shared()) {
            lock.unlock_shared();
            state = LockState::Shared;
        } else {
            state = LockState::Exclusive;
        }
    }).join();
    return state;
}

struct Journal {
    std::vector<std::string> steps;
    std::vector<PaintInfo> painted;
    int released = 0;
};

// Records its steps and the lock state; paints green over its viewport when `pipeline` is set.
class Recorder final : public PaintCallback {
  public:
    Recorder(Journal& journal, std::shared_mutex& lock, std::string name,
             WGPURenderPipeline pipeline)
        : journal_(journal), lock_(lock), name_(std::move(name)), pipeline_(pipeline) {}
    ~Recorder() override { ++journal_.released; }

    void prepare(WGPUDevice, WGPUQueue, const ScreenDescriptor&, WGPUCommandEncoder,
                 ResourceStore& store) override {
        EXPECT_EQ(probe(lock_), LockState::Exclusive) << name_;
        ++*store.get<int>();
        journal_.steps.push_back("prepare " + name_);
    }
    void paint(const PaintInfo& info, WGPURenderPassEncoder pass,
               const ResourceStore& store) const override {
        EXPECT_EQ(probe(lock_), LockState::Shared) << name_;
        journal_.steps.push_back("paint " + name_ + " after " + std::to_string(*store.get<int>()) +
                                 " prepares");
        journal_.painted.push_back(info);
        if (pipeline_ != nullptr) {
            wgpuRenderPassEncoderSetPipeline(pass, pipeline_);
            wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
        }
    }

  private:
    Journal& journal_;
    std::shared_mutex& lock_;
    std::string name_;
    WGPURenderPipeline pipeline_;
};

class RendererTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Result<gpu::Context> created = gpu::Context::create(
            {.error_sink = [this](std::string_view line) { uncaught_.emplace_back(line); }});
        ASSERT_TRUE(created.ok()) << created.error();
        context_.emplace(std::move(created).value());
        renderer_.emplace(*context_, kFormat);
        renderer_->store().insert(0);

        const gpu::ShaderModule module =
            gpu::create_shader_module(context_->device(), kSolidProgram, "solid");
        const WGPUColorTargetState target{.format = kFormat};
        const WGPUFragmentState fragment{.module = module.get(),
                                         .entryPoint = gpu::to_view("fs_main"),
                                         .targetCount = 1,
                                         .targets = &target};
        const WGPURenderPipelineDescriptor descriptor{
            .vertex = {.module = module.get(), .entryPoint = gpu::to_view("vs_main")},
            .fragment = &fragment};
        solid_.reset(wgpuDeviceCreateRenderPipeline(context_->device(), &descriptor));
    }
    void TearDown() override {
        context_->process_events();
        EXPECT_THAT(uncaught_, ::testing::IsEmpty());
    }

    void add(PointRect rect, PointRect clip, std::string name, bool draws = true) {
        renderer_->add_paint_callback(
            rect, clip,
            std::make_unique<Recorder>(journal_, renderer_->lock(), std::move(name),
                                       draws ? solid_.get() : nullptr));
    }

    // Renders into a fresh target; returns which pixels are green, row by row ('#' green,
    // '.' cleared).
    std::vector<std::string> frame(uint32_t width, uint32_t height, float ppp = 1.0f) {
        Result<test::OffscreenTarget> target =
            test::create_offscreen_target(*context_, width, height, kFormat);
        EXPECT_TRUE(target.ok()) << target.error();
        Result<void> rendered = renderer_->render(
            target->view.get(), {.width_px = width, .height_px = height, .pixels_per_point = ppp},
            {0.0, 0.0, 0.0, 1.0});
        EXPECT_TRUE(rendered.ok()) << rendered.error();
        Result<std::vector<uint8_t>> pixels =
            test::read_texture_rgba8(*context_, target->texture.get());
        EXPECT_TRUE(pixels.ok()) << pixels.error();
        std::vector<std::string> rows(height, std::string(width, '.'));
        for (uint32_t y = 0; pixels.ok() && y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                if ((*pixels)[(size_t{y} * width + x) * 4 + 1] == 255) {
                    rows[y][x] = '#';
                }
            }
        }
        return rows;
    }

    std::vector<std::string> uncaught_;
    std::optional<gpu::Context> context_;
    std::optional<Renderer> renderer_;
    gpu::RenderPipeline solid_;
    Journal journal_;
};

// Rows of `width` x `height` with the box [x0, x1) x [y0, y1) lit.
std::vector<std::string> box(uint32_t width, uint32_t height, uint32_t x0, uint32_t y0, uint32_t x1,
                             uint32_t y1) {
    std::vector<std::string> rows(height, std::string(width, '.'));
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            rows[y][x] = '#';
        }
    }
    return rows;
}

TEST_F(RendererTest, AllPreparesRunExclusivelyBeforeAnyPaintRunsShared) {
    add({0, 0, 4, 4}, {0, 0, 4, 4}, "a");
    add({4, 0, 4, 4}, {4, 0, 4, 4}, "b");
    add({0, 4, 4, 4}, {0, 4, 4, 4}, "c");
    frame(8, 8);
    EXPECT_THAT(
        journal_.steps,
        ::testing::ElementsAre("prepare a", "prepare b", "prepare c", "paint a after 3 prepares",
                               "paint b after 3 prepares", "paint c after 3 prepares"));
    EXPECT_EQ(probe(renderer_->lock()), LockState::Free);
}

struct PlacementCase {
    const char* name;
    PointRect rect;
    PointRect clip;
    float ppp;
    std::vector<std::string> lit;
};

TEST_F(RendererTest, ViewportIsTheRectangleAndScissorTheClipInPixels) {
    const PlacementCase cases[] = {
        {"rectangle in points", {2, 3, 5, 4}, {2, 3, 5, 4}, 1.0f, box(16, 16, 2, 3, 7, 7)},
        {"two pixels per point", {2, 3, 5, 4}, {2, 3, 5, 4}, 2.0f, box(16, 16, 4, 6, 14, 14)},
        // The scissor takes every pixel the clip touches: x 4.25..7.75, y 4.5..6.5.
        {"clip inside the rectangle",
         {0, 0, 16, 16},
         {4.25f, 4.5f, 3.5f, 2},
         1.0f,
         box(16, 16, 4, 4, 8, 7)},
        {"rectangle past the target",
         {12, 10, 10, 10},
         {12, 10, 10, 10},
         1.0f,
         box(16, 16, 12, 10, 16, 16)},
        {"rectangle left of the target",
         {-5, 0, 8, 4},
         {-5, 0, 8, 4},
         1.0f,
         box(16, 16, 0, 0, 3, 4)},
        {"rectangle outside the target",
         {20, 0, 8, 8},
         {20, 0, 8, 8},
         1.0f,
         box(16, 16, 0, 0, 0, 0)},
        {"empty clip", {0, 0, 8, 8}, {2, 2, 0, 4}, 1.0f, box(16, 16, 0, 0, 0, 0)},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        add(c.rect, c.clip, c.name);
        EXPECT_EQ(frame(16, 16, c.ppp), c.lit);
    }
}

TEST_F(RendererTest, RectangleWithoutWidthOrHeightIsNotPainted) {
    add({2, 2, 0, 6}, {0, 0, 16, 16}, "no width");
    add({2, 2, 6, 0}, {0, 0, 16, 16}, "no height");
    add({8, 8, 2, 2}, {8, 8, 2, 2}, "drawn");
    EXPECT_EQ(frame(16, 16), box(16, 16, 8, 8, 10, 10));
    EXPECT_THAT(journal_.steps, ::testing::Contains("prepare no width"));
    EXPECT_THAT(journal_.steps,
                ::testing::Not(::testing::Contains(::testing::HasSubstr("paint no"))));
}

TEST_F(RendererTest, PaintInfoCarriesRectangleClipAndScreen) {
    add({1, 2, 3, 4}, {1, 2, 2, 2}, "a");
    frame(16, 8, 2.0f);
    ASSERT_EQ(journal_.painted.size(), 1u);
    const PaintInfo& info = journal_.painted[0];
    EXPECT_EQ(info.rect, (PointRect{1, 2, 3, 4}));
    EXPECT_EQ(info.clip, (PointRect{1, 2, 2, 2}));
    EXPECT_EQ(info.pixels_per_point, 2.0f);
    EXPECT_EQ(info.screen_width_px, 16u);
    EXPECT_EQ(info.screen_height_px, 8u);
}

TEST_F(RendererTest, CallbacksAreReleasedAfterTheirFrame) {
    add({0, 0, 4, 4}, {0, 0, 4, 4}, "a");
    add({4, 4, 4, 4}, {4, 4, 4, 4}, "b");
    frame(8, 8);
    EXPECT_EQ(journal_.released, 2);
    journal_.steps.clear();
    // The next frame has nothing left to draw.
    EXPECT_EQ(frame(8, 8), box(8, 8, 0, 0, 0, 0));
    EXPECT_THAT(journal_.steps, ::testing::IsEmpty());
}

TEST_F(RendererTest, GpuErrorsOfTheFrameComeBackAsValues) {
    // Draws without a pipeline, which the GPU layer refuses.
    class Broken final : public PaintCallback {
        void prepare(WGPUDevice, WGPUQueue, const ScreenDescriptor&, WGPUCommandEncoder,
                     ResourceStore&) override {}
        void paint(const PaintInfo&, WGPURenderPassEncoder pass,
                   const ResourceStore&) const override {
            wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
        }
    };
    Result<test::OffscreenTarget> target = test::create_offscreen_target(*context_, 8, 8, kFormat);
    ASSERT_TRUE(target.ok()) << target.error();
    renderer_->add_paint_callback({0, 0, 8, 8}, {0, 0, 8, 8}, std::make_unique<Broken>());
    Result<void> rendered = renderer_->render(target->view.get(), {8, 8, 1.0f}, {0, 0, 0, 1});
    ASSERT_FALSE(rendered.ok());
    EXPECT_FALSE(rendered.error().empty());

    // No target at all is refused too, and the registered callbacks are dropped.
    add({0, 0, 4, 4}, {0, 0, 4, 4}, "dropped");
    EXPECT_FALSE(renderer_->render(nullptr, {8, 8, 1.0f}, {0, 0, 0, 1}).ok());
    EXPECT_EQ(journal_.released, 1);
    EXPECT_THAT(journal_.steps, ::testing::IsEmpty());
}

TEST_F(RendererTest, StoreValuesAreReleasedWithTheRenderer) {
    struct Tracked {
        std::shared_ptr<int> releases;
        explicit Tracked(std::shared_ptr<int> r) : releases(std::move(r)) {}
        Tracked(Tracked&& other) noexcept = default;
        ~Tracked() {
            if (releases) {
                ++*releases;
            }
        }
    };
    auto releases = std::make_shared<int>(0);
    renderer_->store().insert(Tracked(releases));
    EXPECT_EQ(*releases, 0);
    renderer_.reset();
    EXPECT_EQ(*releases, 1);
}

}  // namespace
}  // namespace deruruzo::renderer
