// The size a window's surface gets on a device with a largest texture side.
#include <gtest/gtest.h>

#include "shell/presenter.h"

namespace deruruzo::shell {
namespace {

TEST(SurfaceSize, FollowsTheWindowWithinTheLimitAndShrinksEvenlyBeyondIt) {
    struct Case {
        const char* what;
        int width, height;
        std::uint32_t max_side;
        SurfaceSize want;
    };
    const Case cases[] = {
        {"within the limit", 800, 600, 16384, {800, 600, 1.0f}},
        {"exactly at the limit", 16384, 16384, 16384, {16384, 16384, 1.0f}},
        {"too wide", 20000, 600, 16384, {16384, 492, 0.8192f}},
        {"too tall", 600, 32768, 16384, {300, 16384, 0.5f}},
        {"too large both ways", 32768, 20000, 16384, {16384, 10000, 0.5f}},
        {"a thin strip keeps one row", 40000, 1, 16384, {16384, 1, 0.4096f}},
        {"no limit known", 20000, 600, 0, {20000, 600, 1.0f}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(surface_size_for(c.width, c.height, c.max_side), c.want) << c.what;
    }
}

}  // namespace
}  // namespace deruruzo::shell
