// A FIFO that nobody writes to, for tests that code refuses such a file at once instead of
// waiting for a writer. Should the code under test block after all, a guard thread opens and
// closes the write end after `patience`, so the test ends (and fails on the time it took)
// instead of hanging. One test thread uses it; the guard stops with the object.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace deruruzo::test {

class WriterlessFifo {
  public:
    explicit WriterlessFifo(std::filesystem::path path,
                            std::chrono::milliseconds patience = std::chrono::seconds(5))
        : path_(std::move(path)), made_(::mkfifo(path_.c_str(), 0600) == 0) {
        guard_ = std::thread([this, patience] {
            std::unique_lock lock(mutex_);
            if (done_changed_.wait_for(lock, patience, [this] { return done_; })) {
                return;
            }
            // Succeeds only once a reader waits in open; that reader then sees end of file.
            while (!done_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
                done_changed_.wait_for(lock, std::chrono::milliseconds(10));
            }
        });
    }
    ~WriterlessFifo() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        guard_.join();
    }
    WriterlessFifo(const WriterlessFifo&) = delete;
    WriterlessFifo& operator=(const WriterlessFifo&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool made() const { return made_; }

  private:
    std::filesystem::path path_;
    bool made_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread guard_;
};

}  // namespace deruruzo::test
