#include "gpu/error_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace deruruzo::gpu {
namespace {

TEST(ErrorLog, WritesEachDistinctLineOnce) {
    std::vector<std::string> lines;
    ErrorLog log([&](std::string_view line) { lines.emplace_back(line); });
    log.report("GPU validation error", "bad\nthing");
    log.report("GPU validation error", "bad\n  thing\n");  // same once collapsed
    log.report("GPU validation error", "other thing");
    log.report("GPU device lost", "");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GPU validation error: bad thing");
    EXPECT_EQ(lines[1], "GPU validation error: other thing");
    EXPECT_EQ(lines[2], "GPU device lost");
}

TEST(ErrorLog, ForgetsTheOldestLineWhenMemoryIsFull) {
    std::vector<std::string> lines;
    ErrorLog log([&](std::string_view line) { lines.emplace_back(line); }, 2);
    log.report("e", "a");
    log.report("e", "b");
    log.report("e", "b");  // still remembered
    log.report("e", "c");  // forgets "a"
    log.report("e", "a");
    EXPECT_EQ(lines, (std::vector<std::string>{"e: a", "e: b", "e: c", "e: a"}));
}

TEST(ErrorLog, WritesToStandardErrorByDefault) {
    ErrorLog log;
    ::testing::internal::CaptureStderr();
    log.report("GPU internal error", "line one\nline two");
    log.report("GPU internal error", "line one\nline two");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "GPU internal error: line one line two\n");
}

}  // namespace
}  // namespace deruruzo::gpu
