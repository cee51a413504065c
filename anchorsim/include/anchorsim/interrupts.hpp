#pragma once
// Ctrl-C (SIGINT): print a notice, write the buffered CSV rows (tags first), and end with status 0.

#include <anchorsim/logs.hpp>

#include <memory>

namespace anchorsim {

inline constexpr const char* kInterruptNotice = "SIGINT or CTRL-C detected. Exiting gracefully";

// Blocks SIGINT in the calling thread and starts a thread that waits for it with sigwait, so the
// flushing runs as ordinary code, not in a signal handler. Call before any other thread starts:
// threads inherit the blocked signal from their creator.
void watch_interrupts(std::shared_ptr<Logs> logs);

}  // namespace anchorsim
