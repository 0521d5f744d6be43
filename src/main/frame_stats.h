// Optional measurements of the frame loop for the measuring script: with
// DERURUZO_FRAME_STATS=<file> set, the program counts its frames and the main thread's CPU time
// and writes one line to that file when it ends. Main thread only; off (and free) otherwise.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace deruruzo::main {

class FrameStats {
  public:
    using Clock = std::chrono::steady_clock;

    // Enabled when the environment asks for it; `process_start` is the moment main began.
    static std::optional<FrameStats> from_environment(Clock::time_point process_start);

    // After each presented frame.
    void frame_presented();
    // Writes "frames=… seconds=… fps=… cpu_ms_per_frame=… first_frame_ms=…".
    void write() const;

  private:
    FrameStats(std::string file, Clock::time_point process_start)
        : file_(std::move(file)), process_start_(process_start) {}

    std::string file_;
    Clock::time_point process_start_;
    std::optional<Clock::time_point> first_frame_;
    Clock::time_point last_frame_;
    double cpu_at_first_frame_ = 0.0;
    double cpu_at_last_frame_ = 0.0;
    long frames_ = 0;
};

}  // namespace deruruzo::main
