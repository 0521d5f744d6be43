// Running shell commands from a test and waiting for a condition. Plain functions; each blocks
// the calling thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace deruruzo::test {

// Runs `command` through /bin/sh and returns its standard output; its exit status through
// `status` (-1 when it could not be run or did not exit normally).
std::string run(const std::string& command, int* status = nullptr);

// `text` in single quotes for the shell, whatever it holds.
std::string quote(const std::string& text);

// Calls `step` until it returns true or `timeout` passes; whether it did.
bool poll_until(const std::function<bool()>& step,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace deruruzo::test
