// A window's surface on a private X server: what the presenter draws shows up in the window,
// at the window's pixel size, also after the window is resized.
#include <SDL_video.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "gpu/context.h"
#include "shell/presenter.h"
#include "shell/shell.h"
#include "shell/window.h"
#include "support/command.h"
#include "support/x_session.h"

namespace deruruzo::shell {
namespace {

using test::poll_until;
using test::run;
using namespace std::chrono_literals;

void clear(gpu::Context& gpu, const PresentTarget& target, WGPUColor colour) {
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), nullptr));
    WGPURenderPassColorAttachment attachment{.view = target.view.get(),
                                             .loadOp = WGPULoadOp_Clear,
                                             .storeOp = WGPUStoreOp_Store,
                                             .clearValue = colour};
    WGPURenderPassDescriptor pass_desc{.colorAttachmentCount = 1, .colorAttachments = &attachment};
    gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc));
    wgpuRenderPassEncoderEnd(pass.get());
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(gpu.queue(), 1, &raw);
}

// The colour the X server shows at (x, y) of the window, as "#RRGGBB".
std::string pixel(std::uint64_t window, int x, int y) {
    const std::string out =
        run("import -window " + std::to_string(window) + " -crop 1x1+" + std::to_string(x) + "+" +
            std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    const auto hash = out.find('#', out.find('\n'));
    return hash == std::string::npos ? out : out.substr(hash, 7);
}

class X11Presenter : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::alarm(120);  // a window that never maps would block SDL forever
    }
    static void TearDownTestSuite() { session_.reset(); }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::start_shared_session(session_)); }

    static inline std::unique_ptr<test::XSession> session_;
};

TEST_F(X11Presenter, DrawsAtThePixelSizeAndFollowsResizes) {
    auto shell = Shell::start({});
    ASSERT_TRUE(shell.ok()) << shell.error();
    auto gpu = gpu::Context::create();
    ASSERT_TRUE(gpu.ok()) << gpu.error();
    WindowDesc desc;
    desc.title = "surface";
    desc.decorated = false;
    desc.placement = Rect{50, 50, 320, 240};
    auto window = Window::create(*shell, desc);
    ASSERT_TRUE(window.ok()) << window.error();
    auto source = window->native_surface_source();
    ASSERT_TRUE(source.ok());
    const std::uint64_t xid = std::get<XlibSource>(*source).window;

    // Declared after the window and the GPU context, so released before both.
    auto presenter = Presenter::create(gpu->instance(), gpu->adapter(), gpu->device(), *window);
    ASSERT_TRUE(presenter.ok()) << presenter.error();

    // Draws frames in `colour` until the window shows it at (x, y); the size of the last
    // frame drawn.
    auto show = [&](WGPUColor colour, const char* want, int x, int y) {
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
        const bool seen = poll_until(
            [&] {
                shell->pump();
                auto target = presenter->acquire(*window);
                EXPECT_TRUE(target.ok()) << target.error();
                if (target.ok() && *target) {
                    size.emplace((*target)->width, (*target)->height);
                    clear(*gpu, **target, colour);
                    presenter->present();
                }
                return pixel(xid, x, y) == want;
            },
            10s);
        EXPECT_TRUE(seen) << "window shows " << pixel(xid, x, y) << ", not " << want;
        return size;
    };

    EXPECT_EQ(show({0.0, 1.0, 0.0, 1.0}, "#00FF00", 310, 230),
              std::make_pair(std::uint32_t{320}, std::uint32_t{240}));

    SDL_SetWindowSize(window->sdl(), 200, 150);
    ASSERT_TRUE(poll_until([&] {
        shell->pump();
        return window->width_pixels() == 200 && window->height_pixels() == 150;
    }));
    EXPECT_EQ(show({0.0, 0.0, 1.0, 1.0}, "#0000FF", 195, 145),
              std::make_pair(std::uint32_t{200}, std::uint32_t{150}));
}

// A window wider than the device's largest texture still gets a frame every time: a surface
// at the limit, the height shrunk alike, that the GPU can draw into and present.
TEST_F(X11Presenter, AWindowBeyondTheLargestTextureKeepsDrawing) {
    auto shell = Shell::start({});
    ASSERT_TRUE(shell.ok()) << shell.error();
    auto gpu = gpu::Context::create();
    ASSERT_TRUE(gpu.ok()) << gpu.error();
    const std::uint32_t limit = gpu->max_texture_dimension_2d();
    ASSERT_GT(limit, 0u);
    WindowDesc desc;
    desc.title = "huge surface";
    desc.decorated = false;
    desc.placement = Rect{0, 0, 800, 100};
    auto window = Window::create(*shell, desc);
    ASSERT_TRUE(window.ok()) << window.error();
    // SDL opens no window that large, but lets one grow to it.
    const int wide = static_cast<int>(limit + limit / 4);
    SDL_SetWindowSize(window->sdl(), wide, 100);
    ASSERT_TRUE(poll_until([&] {
        shell->pump();
        return window->width_pixels() == wide;
    })) << "the window system keeps it at "
        << window->width_pixels();
    auto source = window->native_surface_source();
    ASSERT_TRUE(source.ok());
    const std::uint64_t xid = std::get<XlibSource>(*source).window;

    auto presenter = Presenter::create(gpu->instance(), gpu->adapter(), gpu->device(), *window);
    ASSERT_TRUE(presenter.ok()) << presenter.error();
    int frames = 0;
    const bool seen = poll_until(
        [&] {
            shell->pump();
            auto target = presenter->acquire(*window);
            EXPECT_TRUE(target.ok()) << target.error();
            if (target.ok() && *target) {
                EXPECT_EQ((*target)->width, limit);
                EXPECT_EQ((*target)->height, 80u);
                EXPECT_FLOAT_EQ((*target)->scale, 0.8f);
                clear(*gpu, **target, {1.0, 0.0, 1.0, 1.0});
                presenter->present();
                ++frames;
            }
            return frames >= 3 && pixel(xid, 10, 10) == "#FF00FF";
        },
        10s);
    EXPECT_TRUE(seen) << frames << " frames; the window shows " << pixel(xid, 10, 10);
}

}  // namespace
}  // namespace deruruzo::shell
