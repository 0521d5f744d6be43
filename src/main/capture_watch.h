// The frame loop's side of a capture that can be lost and come back by itself: while lost the
// columns see silence (the window all zeros, so energy 0) instead of the last samples frozen,
// and standard error gets one line when the capture stops and one when it resumes. Owned by
// the App and called on the main thread once a frame; it never waits for the sound system.
#pragma once

#include "macos_capture/capture_backend.h"
#include "rt_ring/spsc_ring.h"
#include "shader_panel/sample_window.h"

namespace deruruzo::main {

class CaptureWatch {
  public:
    // Call before the frame takes its new samples. On the change to lost the window is
    // cleared and what still waits in the ring is dropped: it was heard before the loss and
    // would otherwise show after the silence began.
    void follow(const macos_capture::CaptureHealth& health, shader_panel::SampleWindow& window,
                rt_ring::Consumer& consumer);

    bool lost() const { return lost_; }

  private:
    bool lost_ = false;
};

}  // namespace deruruzo::main
