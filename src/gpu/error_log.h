// The GPU layer's general error handling: errors no error scope caught, and device loss, are
// written to a sink (log_line by default) as single lines, each distinct line once, so a
// mistake repeated every frame does not flood the output. Nothing here aborts.
// Owned by the Context; the library calls it from the thread that drives the device, and a
// mutex makes it safe from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace deruruzo::gpu {

class ErrorLog {
  public:
    // Receives one finished line, without a line break.
    using Sink = std::function<void(std::string_view line)>;

    // An empty sink writes to standard error. `memory` bounds how many distinct lines are
    // remembered; the oldest is forgotten first.
    explicit ErrorLog(Sink sink = {}, std::size_t memory = 64);

    // Writes "`what`: `message`" (collapsed to one line) unless that line was written recently.
    void report(std::string_view what, std::string_view message);

  private:
    std::mutex mutex_;
    Sink sink_;
    std::size_t memory_;
    std::deque<std::string> order_;  // oldest first; same lines as seen_
    std::unordered_set<std::string> seen_;
};

}  // namespace deruruzo::gpu
