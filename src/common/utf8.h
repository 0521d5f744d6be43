// UTF-8 checks for what goes into a TOML file, a file name or a message line. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace deruruzo {

// Length of the well-formed UTF-8 sequence starting at text[pos], or 0 if there is none
// (bad lead byte, truncated, overlong, surrogate, above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Each run of bytes that form no character becomes one U+FFFD; well-formed text comes back
// unchanged.
std::string replace_invalid_utf8(std::string_view text);

// The longest prefix of at most max_bytes that does not cut a character in two.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace deruruzo
