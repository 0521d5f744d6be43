#include "x_session.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace deruruzo::shell::testing {

void start_shared_session(std::unique_ptr<XSession>& session) {
    for (int attempt = 0; attempt < 2 && !session; ++attempt) {
        try {
            session = std::make_unique<XSession>();
        } catch (const std::exception& e) {
            if (attempt == 1) {
                FAIL() << e.what();
            }
        }
    }
}

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        throw std::runtime_error("cannot run: " + command);
    }
    std::array<char, 4096> buf;
    while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) {
        out.append(buf.data(), n);
    }
    const int rc = ::pclose(pipe);
    if (status) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

XSession::XSession() {
    std::string tmpl = "/tmp/shell-x11-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    dir_ = tmpl + "/session";
    int status = 0;
    display_ = run(std::string("bash ") + DERURUZO_XVFB_SESSION + " start " + dir_ + " " +
                       std::to_string(::getpid()),
                   &status);
    while (!display_.empty() && (display_.back() == '\n' || display_.back() == ' ')) {
        display_.pop_back();
    }
    if (status != 0 || display_.empty()) {
        throw std::runtime_error("the X session did not start (is Xvfb installed?)");
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
    // The tests talk X11 even when run inside a Wayland session.
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
}

XSession::~XSession() {
    run(std::string("bash ") + DERURUZO_XVFB_SESSION + " stop " + dir_);
    ::rmdir(dir_.substr(0, dir_.rfind('/')).c_str());
}

bool poll_until(const std::function<bool()>& step, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (step()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace deruruzo::shell::testing
