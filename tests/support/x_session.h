// A private X desktop for tests that need real windows: Xvfb with the openbox window manager
// (xvfb_session.sh beside this file), started on construction and stopped on destruction; should
// the test program die first, the session stops by itself. One owner, on the test thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace deruruzo::test {

class XSession {
  public:
    // Keeps the session's state in `dir`, which it creates and removes again; without one, in
    // a fresh temporary directory. Throws std::runtime_error when the session does not come up.
    explicit XSession(std::optional<std::filesystem::path> dir = std::nullopt);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // The X display name, e.g. ":3".
    const std::string& display() const { return display_; }

    // Points this process, and what it starts, at the session: DISPLAY, and SDL on X11 even
    // inside a Wayland session.
    void make_current() const;

  private:
    std::optional<TempDir> parent_;  // declared first: removed after the session has stopped
    std::filesystem::path dir_;
    std::string display_;
};

// For a suite's shared session: starts `session` and makes it current unless it runs already,
// trying twice (a start can time out on a busy machine). Fails the calling test when neither
// start works, so a missing session is a failure and never a quietly skipped suite. Call it
// from SetUp.
void start_shared_session(std::unique_ptr<XSession>& session);

}  // namespace deruruzo::test
