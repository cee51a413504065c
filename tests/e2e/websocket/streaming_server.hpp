#pragma once
// The real server streaming positions on "/ws/angles": anchorsim's four UDP anchors, found by a
// scan and placed on the demo plan, so that a good client gets its ~10 messages a second. Plus
// what the tests read about the server process from /proc.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "anchorsim_process.hpp"
#include "instrumented_build.hpp"
#include "server_process.hpp"
#include "ws_client.hpp"

namespace ws_e2e {

inline constexpr std::size_t kMiB = 1024 * 1024;

class streaming_server {
  public:
    // Starts both programs and configures the anchors; throws std::runtime_error on failure.
    streaming_server();

    e2e::server_process& server() { return *server_; }
    std::uint16_t port() const { return server_->port(); }
    pid_t pid() const { return server_->pid(); }

  private:
    std::unique_ptr<e2e::server_process> server_;
    std::unique_ptr<anchorsim_e2e::AnchorsimProcess> simulator_;
};

// Resident set size now and at its peak, in bytes (VmRSS, VmHWM).
struct process_memory {
    std::size_t resident = 0;
    std::size_t peak = 0;
};
process_memory memory_of(pid_t pid);

// TCP connections the process holds open on its listening `port` (not counting the listener);
// with `peer_port`, only the connection from that client port.
std::size_t connection_count(pid_t pid, std::uint16_t port, std::uint16_t peer_port = 0);

// The extra resident memory the attacks may cost; the sanitizers' bookkeeping needs more room.
inline constexpr std::size_t kMemoryBound = (e2e::kInstrumentedBuild ? 600 : 200) * kMiB;

// Whether `count` text messages arrive, each within `timeout`.
bool receives(e2e::ws_client& client, int count,
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Text messages per second that arrive at `client` during `window` (a figure for the report).
double message_rate(e2e::ws_client& client, std::chrono::milliseconds window);

// Writes a measured figure to the test's XML properties and to standard output.
void report_figure(const std::string& name, const std::string& value);

}  // namespace ws_e2e
