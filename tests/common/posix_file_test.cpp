#include "common/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace deruruzo {
namespace {

// A pipe whose ends close with the test.
struct Pipe {
    Pipe() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
    }
    UniqueFd read_end;
    UniqueFd write_end;
};

TEST(PosixFile, WrittenBytesReadBackWithinTheLimit) {
    struct Case {
        std::size_t size;
        std::size_t max_bytes;
        bool fits;
    } const cases[] = {
        {0, 0, true}, {5, 5, true}, {6, 5, false}, {4000, 4096, true}, {4000, 3999, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, at most " + std::to_string(c.max_bytes));
        Pipe pipe;
        const std::string text(c.size, 'q');
        const Result<void> written = write_all(pipe.write_end.get(), text);
        ASSERT_TRUE(written.ok()) << written.error();
        ASSERT_TRUE(pipe.write_end.close().ok());
        const Result<std::string> read = read_all(pipe.read_end.get(), c.max_bytes);
        if (c.fits) {
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_EQ(*read, text);
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), errno_text(EFBIG));
        }
    }
}

TEST(PosixFile, FailuresGiveTheSystemsReason) {
    Pipe pipe;
    // Each end used the wrong way round.
    const Result<void> written = write_all(pipe.read_end.get(), "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), errno_text(EBADF));
    const Result<std::string> read = read_all(pipe.write_end.get(), 16);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), errno_text(EBADF));

    // A descriptor someone else already closed.
    UniqueFd stale(::dup(pipe.read_end.get()));
    ASSERT_TRUE(stale.valid());
    ASSERT_EQ(::close(stale.get()), 0);
    const Result<void> closed = stale.close();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), errno_text(EBADF));
    EXPECT_FALSE(stale.valid());
    EXPECT_TRUE(stale.close().ok());  // nothing left to close
}

}  // namespace
}  // namespace deruruzo
