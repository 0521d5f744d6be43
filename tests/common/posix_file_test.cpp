#include "common/posix_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/writerless_fifo.h"

namespace deruruzo {
namespace {

// A pipe whose ends close with the test. It holds 1 MiB, so a test can write all it reads.
struct Pipe {
    Pipe() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
        EXPECT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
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
        {0, 0, true},        {5, 5, true},           {6, 5, false},           {4000, 4096, true},
        {4000, 3999, false}, {200000, 200000, true}, {200000, 199999, false},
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

        // Into bytes: from a pipe, whose size is unknown, and from a file, whose size is
        // read first.
        Pipe second;
        ASSERT_TRUE(write_all(second.write_end.get(), text).ok());
        ASSERT_TRUE(second.write_end.close().ok());
        char file_template[] = "/tmp/deruruzo-read-XXXXXX";
        UniqueFd file(::mkstemp(file_template));
        ASSERT_TRUE(file.valid());
        ::unlink(file_template);
        ASSERT_TRUE(write_all(file.get(), text).ok());
        ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
        for (const int fd : {second.read_end.get(), file.get()}) {
            const Result<std::vector<std::uint8_t>> bytes = read_all_bytes(fd, c.max_bytes);
            if (c.fits) {
                ASSERT_TRUE(bytes.ok()) << bytes.error();
                EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);
            } else {
                ASSERT_FALSE(bytes.ok());
                EXPECT_EQ(bytes.error(), errno_text(EFBIG));
            }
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

TEST(PosixFile, OnlyARegularFileIsOpenedAndNothingElseIsWaitedFor) {
    char dir_template[] = "/tmp/deruruzo-posix-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir = dir_template;
    {
        UniqueFd file(::open((dir / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(write_all(file.get(), std::string("content")).ok());
    }
    const test::WriterlessFifo fifo(dir / "fifo");
    ASSERT_TRUE(fifo.made());
    // A listening socket's name: open gives ENXIO, as nothing can be read from it.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (dir / "socket").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const struct {
        std::filesystem::path path;
        std::string reason;  // empty: opens
    } cases[] = {
        {dir / "file", ""},
        {dir, "not a regular file: it is a directory"},
        {fifo.path(), "not a regular file: it is a FIFO"},
        {"/dev/zero", "not a regular file: it is a character device"},
        {dir / "socket", errno_text(ENXIO)},
        {dir / "missing", errno_text(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        Result<UniqueFd> opened = open_regular_file(c.path.c_str());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        if (!c.reason.empty()) {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.error(), c.reason);
            continue;
        }
        ASSERT_TRUE(opened.ok()) << opened.error();
        // Reads of the opened file block as usual.
        EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
        const Result<std::string> content = read_all(opened->get(), 100);
        ASSERT_TRUE(content.ok()) << content.error();
        EXPECT_EQ(*content, "content");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace deruruzo
