#include "loopback_limit.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.hpp"
#include "udp_senders.hpp"

namespace load {
namespace {

// The server's own receive buffer request, so both queues hold the same.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr unsigned kBatch = 64;
constexpr std::size_t kDatagramBytes = 2048;

class plain_receiver {
  public:
    plain_receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket() failed");
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
        timeval wait{0, 100'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in address = e2e::loopback_address(0);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind() to 127.0.0.1 failed");
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~plain_receiver() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    plain_receiver(const plain_receiver&) = delete;
    plain_receiver& operator=(const plain_receiver&) = delete;

    std::uint16_t port() const { return port_; }
    std::uint64_t received() const { return received_; }

  private:
    void run() {
        std::vector<std::array<char, kDatagramBytes>> buffers(kBatch);
        std::array<iovec, kBatch> vectors{};
        std::array<mmsghdr, kBatch> headers{};
        for (unsigned i = 0; i < kBatch; ++i) {
            vectors[i] = {buffers[i].data(), kDatagramBytes};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        while (!stop_) {
            const int got = ::recvmmsg(fd_, headers.data(), kBatch, MSG_WAITFORONE, nullptr);
            if (got > 0) received_ += static_cast<std::uint64_t>(got);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> received_{0};
    std::thread thread_;
};

}  // namespace

loopback_figures measure_loopback(const datagram_source& source, double seconds, bool make_each,
                                  const sender_options& senders) {
    plain_receiver receiver;
    udp_senders pool(receiver.port(), senders);
    std::vector<std::string> round;
    datagram_maker make;
    if (make_each) {
        make = [&](std::uint64_t i) { return source.make(i, static_cast<std::int64_t>(i)); };
    } else {
        for (std::uint64_t i = 0; i < source.round(); ++i) {
            round.push_back(source.make(i, static_cast<std::int64_t>(i)));
        }
    }
    const auto blasted = pool.blast(seconds, round, make);
    loopback_figures figures;
    figures.seconds = blasted.seconds;
    figures.sent = blasted.sent;
    figures.refused = blasted.refused;
    // What is still queued arrives within a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    figures.received = receiver.received();
    return figures;
}

}  // namespace load
