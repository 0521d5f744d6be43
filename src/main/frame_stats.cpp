#include "main/frame_stats.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace deruruzo::main {
namespace {

// CPU seconds of the calling thread: what the frame loop costs besides its sleep and besides
// the work the GPU driver does on threads of its own.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

std::optional<FrameStats> FrameStats::from_environment(Clock::time_point process_start) {
    const char* file = std::getenv("DERURUZO_FRAME_STATS");
    if (file == nullptr || *file == '\0') {
        return std::nullopt;
    }
    return FrameStats(file, process_start);
}

void FrameStats::frame_presented() {
    const auto now = Clock::now();
    const double cpu = thread_cpu_seconds();
    if (!first_frame_) {
        first_frame_ = now;
        cpu_at_first_frame_ = cpu;
    }
    last_frame_ = now;
    cpu_at_last_frame_ = cpu;
    ++frames_;
}

void FrameStats::write() const {
    FILE* out = std::fopen(file_.c_str(), "w");
    if (out == nullptr) {
        return;
    }
    if (!first_frame_ || frames_ < 2) {
        std::fprintf(out, "frames=%ld\n", frames_);
    } else {
        const double seconds = std::chrono::duration<double>(last_frame_ - *first_frame_).count();
        const long intervals = frames_ - 1;
        std::fprintf(
            out, "frames=%ld seconds=%.3f fps=%.2f cpu_ms_per_frame=%.3f first_frame_ms=%.1f\n",
            frames_, seconds, static_cast<double>(intervals) / seconds,
            (cpu_at_last_frame_ - cpu_at_first_frame_) * 1000.0 / static_cast<double>(intervals),
            std::chrono::duration<double, std::milli>(*first_frame_ - process_start_).count());
    }
    std::fclose(out);
}

}  // namespace deruruzo::main
