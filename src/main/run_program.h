// The program from start to end on the main thread: the shell, the main window and its GPU
// surface, the renderer, the App, and the frame loop until the user quits.
#pragma once

namespace deruruzo::main {

// Returns the exit status: 0 after a normal end, 1 when the shell itself cannot start (no
// display, window or GPU), 2 when start-up fails later (data directory, audio capture).
int run_program();

}  // namespace deruruzo::main
