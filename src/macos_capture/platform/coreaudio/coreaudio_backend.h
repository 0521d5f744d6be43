// The capture back end on Core Audio (macOS 14.4 and later): open makes a mono process tap and
// describes a private aggregate device of it alone; each stream is one such device with our IO
// procedure. Core Audio's statuses become messages here. Made of TapCalls, so it also runs on
// a fake, anywhere. Main thread only, like the contract it implements.
#pragma once

#include <memory>

#include "macos_capture/capture_backend.h"
#include "macos_capture/platform/coreaudio/tap_calls.h"

namespace deruruzo::macos_capture::platform::coreaudio {

std::unique_ptr<CaptureBackend> make_coreaudio_backend(std::unique_ptr<TapCalls> calls);

}  // namespace deruruzo::macos_capture::platform::coreaudio
