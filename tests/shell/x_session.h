// Test helper: a private Xvfb + openbox session for the whole test program, and small
// wrappers for the X command-line tools the tests observe windows with.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace deruruzo::shell::testing {

// Starts the session and points DISPLAY at it; stops it on destruction.
class XSession {
  public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& display() const { return display_; }

  private:
    std::string dir_;
    std::string display_;
};

// For a suite's shared session: starts `session` unless it runs already, trying twice (a start
// can time out on a busy machine). Fails the calling test when neither start works, so a
// missing session is a failure and never a quietly skipped suite. Call it from SetUp.
void start_shared_session(std::unique_ptr<XSession>& session);

// Runs a shell command; its standard output, and the exit status through `status`.
std::string run(const std::string& command, int* status = nullptr);

// Calls `step` (one frame) until it returns true or `timeout` passes.
bool poll_until(const std::function<bool()>& step,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace deruruzo::shell::testing
