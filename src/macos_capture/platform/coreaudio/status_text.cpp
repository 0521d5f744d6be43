#include "macos_capture/platform/coreaudio/status_text.h"

namespace deruruzo::macos_capture::platform::coreaudio {

std::string describe_status(std::int32_t status) {
    const auto bits = static_cast<std::uint32_t>(status);
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((bits >> shift) & 0xFFu);
        code += (byte >= 32 && byte <= 126) ? static_cast<char>(byte) : '.';
    }
    return std::to_string(status) + " ('" + code + "')";
}

}  // namespace deruruzo::macos_capture::platform::coreaudio
