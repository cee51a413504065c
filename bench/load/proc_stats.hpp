#pragma once
// Readings of a process and of the UDP stack from /proc: CPU time, memory, the kernel's UDP
// error counters and one socket's queue and drops.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace load {

// utime + stime of a process, in seconds.
double process_cpu_seconds(pid_t pid);
// utime + stime of each thread of a process, in seconds, by thread id.
std::map<std::string, double> thread_cpu_seconds(pid_t pid);

struct memory_use {
    std::uint64_t peak_kib = 0;  // VmHWM: the resident set's high-water mark
    std::uint64_t rss_kib = 0;   // VmRSS
};
memory_use process_memory(pid_t pid);

// The host's UDP counters of /proc/net/snmp (all sockets of the network namespace).
struct udp_counters {
    std::uint64_t in_errors = 0;
    std::uint64_t rcvbuf_errors = 0;
};
udp_counters host_udp_counters();

// One bound UDP socket as /proc/net/udp lists it.
struct socket_state {
    std::uint64_t queued_bytes = 0;  // rx_queue: what waits to be read, with kernel overhead
    std::uint64_t drops = 0;         // datagrams dropped since the socket was made
};
// The IPv4 UDP socket bound to `port`, or nothing when there is none.
std::optional<socket_state> udp_socket(int port);

}  // namespace load
