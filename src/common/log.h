// Diagnostics: the program's few messages go to standard error, each as one line. Any thread;
// each line is written with one call, so lines from different threads do not interleave.
#pragma once

#include <string>
#include <string_view>

namespace deruruzo {

// Text made fit for one line: its non-blank lines, trimmed, joined with single spaces; other
// control characters as visible escapes (\t, \x1b); bytes that are not UTF-8 as U+FFFD.
std::string one_line(std::string_view text);

// `text` in double quotes for a message, with quotes, backslashes and control characters
// escaped (a line feed as backslash and n), so a name the user gave reads unambiguously.
std::string quoted(std::string_view text);

// Writes one_line(text) and a line break to standard error.
void log_line(std::string_view text);

}  // namespace deruruzo
