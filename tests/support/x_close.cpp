/*
 * Builds the ClientMessage a window manager sends for a close button and sends it to the given
 * window over a short-lived X connection.
 */
#include "support/x_close.h"

#include <X11/Xlib.h>

namespace deruruzo::test {

bool request_close(std::uint64_t window, const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<::Window>(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent =
        XSendEvent(display, static_cast<::Window>(window), False, NoEventMask, &event) != 0;
    // XCloseDisplay flushes the queued event before disconnecting, so no separate flush is needed.
    XCloseDisplay(display);
    return sent;
}

}  // namespace deruruzo::test
