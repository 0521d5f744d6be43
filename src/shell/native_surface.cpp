// What every platform's NativeView shares: ownership moves with the object, and release()
// (one per platform file) lets go of the attachment.
#include <utility>

#include "shell/native_surface.h"

namespace deruruzo::shell {

NativeView::NativeView(NativeView&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

NativeView& NativeView::operator=(NativeView&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

NativeView::~NativeView() {
    release();
}

}  // namespace deruruzo::shell
