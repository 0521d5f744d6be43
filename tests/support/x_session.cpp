/*
 * Runs the session script through bash to start and stop an X session. The constructor picks a
 * state directory, runs start with this process's id, and reads the display name from the script's
 * output. The destructor runs stop on the same directory.
 */
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "support/command.h"

namespace deruruzo::test {
namespace {

std::string script() {
    return "bash " + quote(DERURUZO_XVFB_SESSION);
}

}  // namespace

XSession::XSession(std::optional<std::filesystem::path> dir) {
    if (dir) {
        dir_ = std::move(*dir);
    } else {
        parent_.emplace("deruruzo-x11");
        if (parent_->path().empty()) {
            throw std::runtime_error("cannot make a temporary directory");
        }
        dir_ = *parent_ / "session";
    }
    int status = 0;
    // With this process as the owner, the script stops the session should the test die.
    display_ = run(script() + " start " + quote(dir_.string()) + " " + std::to_string(::getpid()),
                   &status);
    // Trims trailing newlines and spaces, so output ":3\n" becomes ":3".
    while (!display_.empty() && (display_.back() == '\n' || display_.back() == ' ')) {
        display_.pop_back();
    }
    if (status != 0 || display_.empty()) {
        throw std::runtime_error("the X session did not start (is Xvfb installed?)");
    }
}

XSession::~XSession() {
    // The script's output is discarded and its status ignored.
    run(script() + " stop " + quote(dir_.string()) + " >/dev/null 2>&1");
}

void XSession::make_current() const {
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
}

void start_shared_session(std::unique_ptr<XSession>& session) {
    // The loop ends once `session` is set, so a running session is kept and a failed start gets
    // one retry.
    for (int attempt = 0; attempt < 2 && !session; ++attempt) {
        try {
            session = std::make_unique<XSession>();
            session->make_current();
        } catch (const std::exception& e) {
            // Only the second failure fails the test.
            if (attempt == 1) {
                FAIL() << e.what();
            }
        }
    }
}

}  // namespace deruruzo::test
