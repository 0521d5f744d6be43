#include "gpu/error_log.h"

#include <cstdio>

namespace deruruzo::gpu {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void write_to_stderr(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

}  // namespace

std::string one_line(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && is_blank(line.front())) {
            line.remove_prefix(1);
        }
        while (!line.empty() && is_blank(line.back())) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            if (!out.empty()) {
                out += ' ';
            }
            out += line;
        }
        start = end + 1;
    }
    return out;
}

ErrorLog::ErrorLog(Sink sink, std::size_t memory)
    : sink_(sink ? std::move(sink) : Sink(write_to_stderr)), memory_(memory == 0 ? 1 : memory) {}

void ErrorLog::report(std::string_view what, std::string_view message) {
    std::string line(what);
    std::string body = one_line(message);
    if (!body.empty()) {
        line += ": ";
        line += body;
    }

    std::lock_guard lock(mutex_);
    if (!seen_.insert(line).second) {
        return;
    }
    order_.push_back(line);
    if (order_.size() > memory_) {
        seen_.erase(order_.front());
        order_.pop_front();
    }
    sink_(line);
}

}  // namespace deruruzo::gpu
