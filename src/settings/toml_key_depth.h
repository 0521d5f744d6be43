// A guard that runs over configuration text before the TOML library sees it. toml++ parses,
// builds and destroys tables by recursing once per level of a key path, and it limits nested
// values but not the names in a key, so a header such as [a.a.a…] with tens of thousands of
// names overflows the stack. Pure function, any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.h"

namespace deruruzo::settings {

// Real configurations nest two or three levels.
inline constexpr std::size_t kMaxKeyDepth = 64;

// Follows TOML's strings, comments, arrays and inline tables just far enough to find every key
// path (table headers, dotted keys, keys inside inline tables) and counts each one's names from
// the root: the enclosing header's names, then the names of the keys of every enclosing inline
// table. Fails at the first name beyond `max_depth`, naming its line and column. Anything else
// wrong with the text is the TOML parser's to report: it stops at its first error, and this
// scan can only lose its way after such an error. Linear time, no recursion.
Result<void> check_key_depth(std::string_view text, std::size_t max_depth = kMaxKeyDepth);

}  // namespace deruruzo::settings
