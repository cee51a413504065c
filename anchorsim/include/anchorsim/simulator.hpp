#pragma once
// The simulator's start-up and main thread: logs, interrupt handling, command line, anchors,
// normalisation, self-checks, the tag, then idling until interrupted.

namespace anchorsim {

// Returns the exit status when the program ends by itself (bad command line, no anchor); runs
// for good otherwise. Works in the current folder, where it writes its logs.
int run(int argc, const char* const* argv);

}  // namespace anchorsim
