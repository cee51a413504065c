#pragma once
// Several sending threads for the load runs: one machine thread writes and sends about 300,000
// datagrams a second at most, below what the server and the loopback take. Each thread has its
// own connected socket to 127.0.0.1, sends in batches with sendmmsg and may be pinned to a core.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace load {

struct sender_options {
    int count = 1;
    // Thread k runs on cores[k % size]; empty: wherever the process may run.
    std::vector<int> cores;
};

// Pins the calling thread to one core; throws when the core is not allowed.
void pin_thread(int core);
// Pins every thread of process `pid` (threads made later inherit it) to `cores`.
void pin_process(int pid, const std::vector<int>& cores);

// Datagram `index` of a run.
using datagram_maker = std::function<std::string(std::uint64_t index)>;
// Datagrams first .. first + count - 1 left at `steady` (and `wall_us`, the wall clock). Called
// on the sending threads, each with indices of its own.
using send_recorder =
    std::function<void(std::uint64_t first_of_batch, std::uint64_t stride, unsigned count,
                       std::chrono::steady_clock::time_point, std::int64_t wall_us)>;

class udp_senders {
  public:
    udp_senders(std::uint16_t port, sender_options options);
    ~udp_senders();
    udp_senders(const udp_senders&) = delete;
    udp_senders& operator=(const udp_senders&) = delete;

    int count() const { return static_cast<int>(fds_.size()); }

    // Sends datagrams 0 .. count - 1 paced at `rate` per second in all (datagram i is due
    // i / rate seconds after the start), thread k taking those with i % threads == k. Returns
    // when all are sent; `idle` runs on the calling thread about every 100 us meanwhile (with
    // the number sent so far), until it returns false and all are sent.
    void send_paced(double rate, std::uint64_t count, const datagram_maker& make,
                    const send_recorder& record,
                    const std::function<bool(std::uint64_t sent)>& idle = {});

    struct blast_figures {
        std::uint64_t sent = 0;
        std::uint64_t refused = 0;
        double seconds = 0;
    };
    // Sends as fast as every thread can for `seconds`: the datagrams of `round` in turn, or,
    // when `make` is given, each one written anew.
    blast_figures blast(double seconds, const std::vector<std::string>& round,
                        const datagram_maker& make);

    // One datagram from the first socket (retried once when refused).
    void send_one(const std::string& text) const;

  private:
    // Starts thread k = 0 .. count - 1 with a copy of body(k, fd of k), pinned as the options say.
    std::vector<std::thread> start(const std::function<void(int, int)>& body) const;

    sender_options options_;
    std::vector<int> fds_;
};

}  // namespace load
