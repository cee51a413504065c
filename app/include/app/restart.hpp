#pragma once
// Restart of the server: after a delay the running process replaces itself with a fresh start of
// the same program and command line, which runs the whole start-up again on the same process id.

#include <chrono>
#include <functional>

namespace app {

inline constexpr std::chrono::milliseconds RESTART_DELAY{2000};

// Keeps the command line for the restart. Call first thing in main.
void remember_command_line(int argc, char** argv);

// Starts the one-shot restart timer on a thread of its own and returns at once. When it fires, the
// dump log is written out, every file descriptor is marked close-on-exec (so the fresh start can
// bind the port again) and the program is executed anew. A request while one is pending changes
// nothing. If the exec fails, the error is logged and the process runs on.
// Work to do just before the program is executed anew, such as telling connected clients that the
// server goes away. Runs on the restart's thread, in the order added.
void add_restart_preparation(std::function<void()> prepare);

void schedule_restart(std::chrono::milliseconds delay = RESTART_DELAY);

}  // namespace app
