#pragma once
// The loopback limit of the senders: how many datagrams a second one or several sending threads
// get through to a plain receiving socket on 127.0.0.1 that does nothing but take them, so the
// server's rates can be read against what the sender and the kernel allow on the same machine in
// the same run.

#include <cstdint>

#include "anchor_ring.hpp"
#include "udp_senders.hpp"

namespace load {

struct loopback_figures {
    double seconds = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t refused = 0;  // sends that failed (a full socket buffer, for example)
    double sent_per_second() const { return seconds > 0 ? static_cast<double>(sent) / seconds : 0; }
    double received_per_second() const {
        return seconds > 0 ? static_cast<double>(received) / seconds : 0;
    }
};

// Sends the source's datagrams as fast as the senders can for `seconds`, to one receiving
// socket (as the server has one). `make_each`: each datagram is written anew before it is sent,
// as the load runs do; otherwise one round of them is written beforehand, which measures the
// socket path alone.
loopback_figures measure_loopback(const datagram_source& source, double seconds, bool make_each,
                                  const sender_options& senders = {});

}  // namespace load
