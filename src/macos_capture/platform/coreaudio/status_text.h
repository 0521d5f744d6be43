// Readable text for Core Audio statuses (OSStatus), for start-up error messages. Pure
// functions.
#pragma once

#include <cstdint>
#include <string>

namespace deruruzo::macos_capture::platform::coreaudio {

// "<signed decimal> ('<four-character code>')": the code's bytes most significant first, each
// byte outside printable ASCII (32-126) shown as '.'. E.g. 1852797029 -> "1852797029 ('nope')".
std::string describe_status(std::int32_t status);

}  // namespace deruruzo::macos_capture::platform::coreaudio
