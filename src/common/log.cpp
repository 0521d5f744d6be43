#include "common/log.h"

#include <unistd.h>

#include <cerrno>

#include "common/utf8.h"

namespace deruruzo {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

void append_escaped(std::string& out, std::string_view line) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
}

}  // namespace

std::string one_line(std::string_view text) {
    const std::string valid = replace_invalid_utf8(text);
    const std::string_view all = valid;
    std::string out;
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) {
            end = all.size();
        }
        std::string_view line = all.substr(start, end - start);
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
            append_escaped(out, line);
        }
        start = end + 1;
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : replace_invalid_utf8(text)) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else {
            append_escaped(out, std::string_view(&ch, 1));
        }
    }
    out += '"';
    return out;
}

void log_line(std::string_view text) {
    std::string line = one_line(text);
    line += '\n';
    // One write per line: stderr is unbuffered, and a single write keeps concurrent lines whole.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // Nowhere left to report to.
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace deruruzo
