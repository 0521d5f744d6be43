// Helpers for the tests and measurements that run against a real PulseAudio server: a sine
// written as a WAV file, a player child process, a command's output, and collectors that
// drain a consumer end (throw-away directories come from support/temp_dir.h).
// Everything here runs on the calling thread.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rt_ring/spsc_ring.h"
#include "support/temp_dir.h"

extern char** environ;

namespace deruruzo::macos_capture::testing {

// A mono 16-bit WAV of a sine. Returns false when the file cannot be written.
inline bool write_sine_wav(const std::filesystem::path& path, double frequency, double amplitude,
                           double seconds, std::uint32_t rate = 44100) {
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double s = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate);
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * 32767.0))));
    }
    return static_cast<bool>(out);
}

// A child process, ended (SIGTERM) and reaped when this goes out of scope.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// What a shell command prints on standard output, without its last line break; empty when it
// could not run.
inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            out += buffer;
        }
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Moves everything waiting in the consumer to the end of `into`.
inline void drain_into(rt_ring::Consumer& consumer, std::vector<float>& into) {
    float block[4096];
    while (std::size_t n = consumer.pop(block)) {
        into.insert(into.end(), block, block + n);
    }
}

// Drains the consumer into `into` until a sample louder than `threshold` arrives or `timeout`
// has passed; how long that took, or nothing.
inline std::optional<std::chrono::steady_clock::duration> wait_for_sound(
    rt_ring::Consumer& consumer, std::vector<float>& into,
    std::chrono::steady_clock::duration timeout, float threshold = 0.1f) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < timeout) {
        const std::size_t from = into.size();
        drain_into(consumer, into);
        for (std::size_t i = from; i < into.size(); ++i) {
            if (std::fabs(into[i]) > threshold) {
                return std::chrono::steady_clock::now() - start;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

inline double rms(const float* begin, const float* end) {
    if (begin == end) {
        return 0.0;
    }
    double sum = 0.0;
    for (const float* p = begin; p != end; ++p) {
        sum += static_cast<double>(*p) * *p;
    }
    return std::sqrt(sum / static_cast<double>(end - begin));
}

}  // namespace deruruzo::macos_capture::testing
