// The configuration's TOML form: reading and writing text, no files. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "settings/config.h"

namespace deruruzo::settings {

// Strict: a structure the model does not describe makes the whole text invalid; keys the model
// does not know are ignored. The error names the line and column where it can.
Result<Config> parse_config(std::string_view text);

// The readable layout: "[[columns]]", then "[columns.Kind]", keys in declared order, arrays one
// value per line; "columns = []" for no columns. parse_config reads the result back to an equal
// Config (NaN colours stay NaN). Text that is not UTF-8 gets U+FFFD in place of the bad bytes;
// an image path that is not UTF-8 cannot be stored faithfully and is an error.
Result<std::string> to_toml(const Config& config);

}  // namespace deruruzo::settings
