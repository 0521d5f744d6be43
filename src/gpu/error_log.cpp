#include "gpu/error_log.h"

#include "common/log.h"

namespace deruruzo::gpu {

ErrorLog::ErrorLog(Sink sink, std::size_t memory)
    : sink_(sink ? std::move(sink) : Sink([](std::string_view line) { log_line(line); })),
      memory_(memory == 0 ? 1 : memory) {}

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
