// Fresh random UUID strings, for the aggregate device's unique id. Main thread only.
#pragma once

#include <string>

namespace deruruzo::macos_capture::platform::coreaudio {

// A version-4 UUID in the usual upper-case 8-4-4-4-12 hexadecimal form.
std::string make_uuid_string();

}  // namespace deruruzo::macos_capture::platform::coreaudio
