#include "udp_senders.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "loopback_socket.hpp"

namespace load {
namespace {

using steady = std::chrono::steady_clock;

constexpr unsigned kBatch = 64;

std::int64_t wall_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

cpu_set_t cpu_set_of(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores) {
        if (core < 0 || core >= CPU_SETSIZE) throw std::invalid_argument("no such core");
        CPU_SET(core, &set);
    }
    return set;
}

// One batch of datagrams for sendmmsg; the texts must outlive the call.
class batch {
  public:
    void clear() { size_ = 0; }
    void add(const std::string& text) {
        vectors_[size_] = {const_cast<char*>(text.data()), text.size()};
        headers_[size_] = {};
        headers_[size_].msg_hdr.msg_iov = &vectors_[size_];
        headers_[size_].msg_hdr.msg_iovlen = 1;
        ++size_;
    }
    unsigned size() const { return size_; }
    // Sends the whole batch; a refused datagram (ECONNREFUSED from an earlier ICMP, for
    // example) is tried once more and then counted and passed over.
    std::uint64_t send(int fd) {
        std::uint64_t refused = 0;
        bool retried = false;
        for (unsigned done = 0; done < size_;) {
            const int sent = ::sendmmsg(fd, headers_.data() + done, size_ - done, 0);
            if (sent > 0) {
                done += static_cast<unsigned>(sent);
                retried = false;
            } else if (errno != EINTR) {
                if (retried) {
                    ++done;
                    ++refused;
                    retried = false;
                } else {
                    retried = true;
                }
            }
        }
        return refused;
    }

  private:
    std::array<iovec, kBatch> vectors_{};
    std::array<mmsghdr, kBatch> headers_{};
    unsigned size_ = 0;
};

}  // namespace

void pin_thread(int core) {
    const cpu_set_t set = cpu_set_of({core});
    if (::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) != 0) {
        throw std::runtime_error("cannot pin a thread to core " + std::to_string(core));
    }
}

void pin_process(int pid, const std::vector<int>& cores) {
    const cpu_set_t set = cpu_set_of(cores);
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        const int tid = std::stoi(task.path().filename().string());
        if (::sched_setaffinity(tid, sizeof set, &set) != 0) {
            throw std::runtime_error("cannot pin the server's threads");
        }
    }
}

udp_senders::udp_senders(std::uint16_t port, sender_options options)
    : options_(std::move(options)) {
    if (options_.count < 1) throw std::invalid_argument("at least one sender");
    for (int k = 0; k < options_.count; ++k) {
        fds_.push_back(e2e::connect_loopback(port, SOCK_DGRAM));
    }
}

udp_senders::~udp_senders() {
    for (int fd : fds_) ::close(fd);
}

std::vector<std::thread> udp_senders::start(const std::function<void(int, int)>& body) const {
    std::vector<std::thread> threads;
    for (int k = 0; k < count(); ++k) {
        const int core = options_.cores.empty()
                             ? -1
                             : options_.cores[static_cast<std::size_t>(k) % options_.cores.size()];
        threads.emplace_back([body, k, core, fd = fds_[static_cast<std::size_t>(k)]] {
            if (core >= 0) pin_thread(core);
            body(k, fd);
        });
    }
    return threads;
}

void udp_senders::send_paced(double rate, std::uint64_t total, const datagram_maker& make,
                             const send_recorder& record,
                             const std::function<bool(std::uint64_t)>& idle) {
    const auto n = static_cast<std::uint64_t>(count());
    std::atomic<std::uint64_t> sent{0};
    std::atomic<int> finished{0};
    const auto begin = steady::now();
    // Thread k's indices below `due`: k, k + n, k + 2n, ...
    const auto mine_below = [n](std::uint64_t k, std::uint64_t due) {
        return due > k ? (due - k + n - 1) / n : 0;
    };
    auto threads = start([&](int thread, int fd) {
        const auto k = static_cast<std::uint64_t>(thread);
        const std::uint64_t all_mine = mine_below(k, total);
        std::vector<std::string> texts(kBatch);
        batch out;
        for (std::uint64_t j = 0; j < all_mine;) {
            const double elapsed = std::chrono::duration<double>(steady::now() - begin).count();
            const auto due_all =
                std::min<std::uint64_t>(total, static_cast<std::uint64_t>(elapsed * rate) + 1);
            const std::uint64_t due = mine_below(k, due_all);
            while (j < due) {
                const auto size = static_cast<unsigned>(std::min<std::uint64_t>(kBatch, due - j));
                out.clear();
                for (unsigned m = 0; m < size; ++m) {
                    texts[m] = make(k + (j + m) * n);
                    out.add(texts[m]);
                }
                const auto at = steady::now();
                const auto wall = wall_now_us();
                out.send(fd);
                if (record) record(k + j * n, n, size, at, wall);
                j += size;
                sent.fetch_add(size, std::memory_order_relaxed);
            }
            if (j < all_mine) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        finished.fetch_add(1);
    });
    for (;;) {
        const bool more = idle && idle(sent.load(std::memory_order_relaxed));
        if (finished.load() == count() && !more) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (auto& t : threads) t.join();
}

udp_senders::blast_figures udp_senders::blast(double seconds, const std::vector<std::string>& round,
                                              const datagram_maker& make) {
    if (!make && round.empty()) throw std::invalid_argument("nothing to send");
    const auto n = static_cast<std::uint64_t>(count());
    std::atomic<std::uint64_t> sent{0}, refused{0};
    const auto begin = steady::now();
    const auto end = begin + std::chrono::duration_cast<steady::duration>(
                                 std::chrono::duration<double>(seconds));
    auto threads = start([&](int thread, int fd) {
        std::vector<std::string> texts(kBatch);
        batch out;
        std::uint64_t mine_sent = 0, mine_refused = 0;
        for (std::uint64_t i = static_cast<std::uint64_t>(thread); steady::now() < end;) {
            out.clear();
            for (unsigned m = 0; m < kBatch; ++m, i += n) {
                if (make) {
                    texts[m] = make(i);
                    out.add(texts[m]);
                } else {
                    out.add(round[i % round.size()]);
                }
            }
            const auto lost = out.send(fd);
            mine_refused += lost;
            mine_sent += kBatch - lost;
        }
        sent += mine_sent;
        refused += mine_refused;
    });
    for (auto& t : threads) t.join();
    blast_figures figures;
    figures.seconds = std::chrono::duration<double>(steady::now() - begin).count();
    figures.sent = sent;
    figures.refused = refused;
    return figures;
}

void udp_senders::send_one(const std::string& text) const {
    if (::send(fds_.front(), text.data(), text.size(), 0) < 0) {
        ::send(fds_.front(), text.data(), text.size(), 0);
    }
}

}  // namespace load
