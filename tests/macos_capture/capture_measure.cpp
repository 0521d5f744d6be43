// Measures the system audio capture on a running PulseAudio server: the time from starting a
// player to the first non-zero sample at the consumer end (median of several runs), and the
// CPU time the capture's threads spend per second of audio. Not a test; run by hand, e.g.
//   bash tests/support/pulse_server.sh start /tmp/pulse
//   XDG_RUNTIME_DIR=/tmp/pulse/runtime ./bin/capture_measure
//   bash tests/support/pulse_server.sh stop /tmp/pulse
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "macos_capture/system_input.h"
#include "pulse_helpers.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace testing = deruruzo::macos_capture::testing;

namespace {

struct ThreadCpu {
    std::string name;
    double seconds = 0.0;
};

// CPU time of every thread of this process, by thread id, from the scheduler's statistics.
std::map<long, ThreadCpu> thread_cpu() {
    std::map<long, ThreadCpu> result;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return result;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        ThreadCpu cpu;
        std::ifstream(base + "/comm") >> cpu.name;
        double nanoseconds = 0.0;
        std::ifstream(base + "/schedstat") >> nanoseconds;
        cpu.seconds = nanoseconds / 1e9;
        result[std::stol(entry->d_name)] = cpu;
    }
    closedir(dir);
    return result;
}

}  // namespace

int main() {
    const deruruzo::test::TempDir dir("deruruzo-measure");
    const auto short_wav = dir.path() / "short.wav";
    const auto long_wav = dir.path() / "long.wav";
    if (dir.path().empty() || !testing::write_sine_wav(short_wav, 440.0, 0.5, 1.0) ||
        !testing::write_sine_wav(long_wav, 440.0, 0.5, 12.0)) {
        std::fprintf(stderr, "cannot write the test sounds\n");
        return 1;
    }

    auto input = deruruzo::macos_capture::SystemInput::create();
    if (!input) {
        std::fprintf(stderr, "%s\n", input.error().c_str());
        return 1;
    }
    auto consumer = input->stream();
    if (!consumer) {
        std::fprintf(stderr, "%s\n", consumer.error().c_str());
        return 1;
    }
    std::vector<float> sink;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A null sink that was idle has rendered up to two seconds ahead and delivers the first
    // sound late by that much; wait that out so the runs measure the steady state.
    std::this_thread::sleep_for(2500ms);

    // 1. Latency: player start to the first sample above -60 dB at the consumer.
    constexpr int kRuns = 9;
    std::vector<double> latencies_ms;
    for (int run = 0; run < kRuns; ++run) {
        std::this_thread::sleep_for(400ms);  // let the previous sound leave the pipeline
        sink.clear();
        testing::drain_into(*consumer, sink);
        const auto t0 = Clock::now();
        testing::Child player({"paplay", short_wav.string()});
        bool heard = false;
        while (!heard && Clock::now() - t0 < 5s) {
            std::this_thread::sleep_for(1ms);
            sink.clear();
            testing::drain_into(*consumer, sink);
            heard =
                std::any_of(sink.begin(), sink.end(), [](float s) { return std::fabs(s) > 1e-3f; });
        }
        if (heard) {
            latencies_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    std::printf("playback start to first non-zero sample, %zu runs:", latencies_ms.size());
    for (double ms : latencies_ms) {
        std::printf(" %.1f", ms);
    }
    if (!latencies_ms.empty()) {
        std::printf(" ms; median %.1f ms\n", latencies_ms[latencies_ms.size() / 2]);
    } else {
        std::printf(" nothing heard\n");
    }

    // 2. CPU: 10 s of capture while a sine plays, the consumer drained about 30 times a second
    // as the frame loop does.
    const long main_tid = static_cast<long>(gettid());
    testing::Child player({"paplay", long_wav.string()});
    std::this_thread::sleep_for(500ms);
    testing::drain_into(*consumer, sink);
    const auto before = thread_cpu();
    const auto t0 = Clock::now();
    std::size_t samples = 0;
    while (Clock::now() - t0 < 10s) {
        std::this_thread::sleep_for(33ms);
        sink.clear();
        testing::drain_into(*consumer, sink);
        samples += sink.size();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto after = thread_cpu();
    double capture_cpu = 0.0;
    for (const auto& [tid, cpu] : after) {
        const auto was = before.find(tid);
        const double used = cpu.seconds - (was == before.end() ? 0.0 : was->second.seconds);
        std::printf("thread %ld (%s)%s: %.2f ms CPU\n", tid, cpu.name.c_str(),
                    tid == main_tid ? " [main: drains the consumer]" : "", used * 1e3);
        if (tid != main_tid) {
            capture_cpu += used;
        }
    }
    const double audio_seconds = static_cast<double>(samples) / 44100.0;
    std::printf("captured %zu samples in %.2f s (%.2f s of audio at 44.1 kHz)\n", samples, wall,
                audio_seconds);
    std::printf("capture threads: %.3f ms CPU per second of audio (%.4f%% of one core)\n",
                capture_cpu * 1e3 / audio_seconds, capture_cpu * 100.0 / wall);
    return 0;
}
