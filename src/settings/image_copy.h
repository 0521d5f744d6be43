// The data directory and the copies of the pictures the user picks for image columns. The
// program refers only to its own copy, named after the source and the time of copying. Main
// thread; the copy is synchronous.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace deruruzo::settings {

// Makes sure the data directory exists (0777 before the umask, parents too). The error carries
// the system's reason.
Result<void> setup();

// stem "_" millis "." extension: only the last extension is split off, case is kept; a stem
// that is missing or not UTF-8 becomes "image", such an extension "png". An over-long stem is
// shortened so the name fits the usual 255-byte limit.
std::string copy_name(const std::filesystem::path& source, std::uint64_t millis);

// Milliseconds since the Unix epoch on the system clock, rounded down; 0 before the epoch.
std::uint64_t unix_millis_now();

// Copies content and permission bits into dir under copy_name(source, millis), replacing a file
// of that name. The copy appears only once complete, so a failure leaves no partial file. A
// source that is not a regular file (a FIFO, a device) is refused at once, never waited on.
Result<std::filesystem::path> copy_image_to(const std::filesystem::path& source,
                                            const std::filesystem::path& dir, std::uint64_t millis);

// copy_image_to the data directory at the current time. The directory is not created here.
Result<std::filesystem::path> copy_image_to_app_dir(const std::filesystem::path& source);

}  // namespace deruruzo::settings
