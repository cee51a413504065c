#include <qelvar_udp/udp_server.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll_deadline/remaining_until.hpp>

namespace qelvar_udp {
namespace {

using poll_deadline::remaining_until;

using std::chrono::steady_clock;

constexpr auto kReceiveTimeout = std::chrono::milliseconds(10);
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

std::system_error socket_error(int error, const char* what) {
    return std::system_error(error, std::generic_category(), what);
}

void report_failure(std::string_view address, int port, const std::string& error) {
    std::cout << "Could not start UDP server ('" << address << "', " << port << ") " << error
              << std::endl;
}

std::string errno_text(int error) {
    return "[Errno " + std::to_string(error) + "] " + std::strerror(error);
}

enum class wait_outcome { readable, timed_out, woken };

// Waits until the socket has a datagram, the deadline passes or close() wakes the reader.
wait_outcome wait_readable(int socket_fd, int wake_fd, steady_clock::time_point deadline) {
    for (;;) {
        pollfd watch[2] = {{socket_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const timespec wait = remaining_until(deadline);
        const int ready = ::ppoll(watch, 2, &wait, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw socket_error(errno, "UDP receiver could not wait");
        }
        if (ready == 0) return wait_outcome::timed_out;
        if (watch[1].revents != 0) return wait_outcome::woken;
        return wait_outcome::readable;
    }
}

// Another reader took the datagram, or a signal came: the caller waits on within its budget.
bool nothing_taken(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

SenderAddress sender_of(const sockaddr_in& sender) {
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.sin_addr, host, sizeof host);
    return SenderAddress{host, ntohs(sender.sin_port)};
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<UDPServer> UDPServer::create(int port, std::size_t buffer_size) {
    return create(kLocalIP, port, buffer_size);
}

std::unique_ptr<UDPServer> UDPServer::create(std::string_view bind_address, int port,
                                             std::size_t buffer_size) {
    if (port < 0 || port > 65535) {
        report_failure(bind_address, port, "port must be 0-65535");
        return nullptr;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string address_text(bind_address);
    if (::inet_pton(AF_INET, address_text.c_str(), &address.sin_addr) != 1) {
        report_failure(bind_address, port, "not a dotted IPv4 address");
        return nullptr;
    }
    Descriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        report_failure(bind_address, port, errno_text(errno));
        return nullptr;
    }
    // The system may grant less (net.core.rmem_max); a smaller buffer only risks loss in bursts.
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes,
                 sizeof kReceiveBufferBytes);

    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        report_failure(bind_address, port, errno_text(errno));
        return nullptr;
    }
    socklen_t length = sizeof address;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        report_failure(bind_address, port, errno_text(errno));
        return nullptr;
    }
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) {
        report_failure(bind_address, port, errno_text(errno));
        return nullptr;
    }
    const int bound_port = ntohs(address.sin_port);
    return std::unique_ptr<UDPServer>(
        new UDPServer(sock.release(), wake.release(), address_text, bound_port, buffer_size));
}

UDPServer::UDPServer(int socket_fd, int wake_fd, std::string bind_address, int port,
                     std::size_t buffer_size)
    : bind_address_(std::move(bind_address)),
      port_(port),
      buffer_size_(buffer_size),
      socket_fd_(socket_fd),
      wake_fd_(wake_fd) {}

UDPServer::~UDPServer() {
    close();
}

bool UDPServer::running() const {
    thread_safety::mutex_lock lock(mutex_);
    return running_;
}

std::pair<int, int> UDPServer::enter_reader() {
    thread_safety::mutex_lock lock(mutex_);
    if (!running_) throw socket_error(EBADF, "UDP receiver is closed");
    ++readers_;
    return {socket_fd_, wake_fd_};
}

void UDPServer::leave_reader() {
    thread_safety::mutex_lock lock(mutex_);
    if (--readers_ == 0) no_readers_.notify_all();
}

Datagram UDPServer::readline() {
    const auto [socket_fd, wake_fd] = enter_reader();
    struct LeaveOnExit {
        UDPServer& server;
        ~LeaveOnExit() { server.leave_reader(); }
    } leave{*this};
    return receive(socket_fd, wake_fd);
}

void UDPServer::read_batch(DatagramBatch& batch) {
    batch.prepare();
    const auto [socket_fd, wake_fd] = enter_reader();
    struct LeaveOnExit {
        UDPServer& server;
        ~LeaveOnExit() { server.leave_reader(); }
    } leave{*this};
    receive_batch(socket_fd, wake_fd, batch);
}

Datagram UDPServer::receive(int socket_fd, int wake_fd) {
    const auto deadline = steady_clock::now() + kReceiveTimeout;
    std::string bytes(buffer_size_, '\0');
    for (;;) {
        if (wait_readable(socket_fd, wake_fd, deadline) != wait_outcome::readable) return {};

        sockaddr_in sender{};
        socklen_t sender_length = sizeof sender;
        // MSG_TRUNC makes the call report the datagram's full length, so that an oversized one
        // can be told from one that fits exactly.
        const ssize_t length =
            ::recvfrom(socket_fd, bytes.data(), bytes.size(), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&sender), &sender_length);
        if (length < 0) {
            if (nothing_taken(errno)) {
                if (steady_clock::now() >= deadline) return {};
                continue;
            }
            throw socket_error(errno, "UDP receiver could not receive");
        }
        if (static_cast<std::size_t>(length) > bytes.size()) {
            oversized_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }

        bytes.resize(static_cast<std::size_t>(length));
        return {std::move(bytes), sender_of(sender)};
    }
}

void UDPServer::receive_batch(int socket_fd, int wake_fd, DatagramBatch& batch) {
    const auto deadline = steady_clock::now() + kReceiveTimeout;
    for (;;) {
        if (wait_readable(socket_fd, wake_fd, deadline) != wait_outcome::readable) return;

        const int received =
            ::recvmmsg(socket_fd, batch.headers_.data(), static_cast<unsigned>(batch.capacity()),
                       MSG_DONTWAIT, nullptr);
        if (received < 0) {
            if (nothing_taken(errno)) {
                if (steady_clock::now() >= deadline) return;
                continue;
            }
            throw socket_error(errno, "UDP receiver could not receive");
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
            // A datagram that did not fit its slot arrives cut and flagged; it is dropped whole.
            if ((batch.headers_[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                oversized_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            batch.kept_[batch.count_++] = i;
        }
        if (batch.count_ > 0) return;
        batch.prepare();  // only oversized datagrams came: wait on for the next one
    }
}

std::size_t UDPServer::discard_waiting(std::size_t most) {
    const auto [socket_fd, wake_fd] = enter_reader();
    struct LeaveOnExit {
        UDPServer& server;
        ~LeaveOnExit() { server.leave_reader(); }
    } leave{*this};
    // Payloads are not kept: one small buffer takes the first bytes of each datagram.
    constexpr std::size_t kAtOnce = 64;
    std::array<char, 16> scratch{};
    std::array<iovec, kAtOnce> slots{};
    std::array<mmsghdr, kAtOnce> headers{};
    for (std::size_t i = 0; i < kAtOnce; ++i) {
        slots[i] = iovec{scratch.data(), scratch.size()};
        headers[i].msg_hdr.msg_iov = &slots[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t thrown = 0;
    while (thrown < most) {
        const auto batch = static_cast<unsigned>(std::min(kAtOnce, most - thrown));
        const int received = ::recvmmsg(socket_fd, headers.data(), batch, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            if (nothing_taken(errno)) break;
            throw socket_error(errno, "UDP receiver could not receive");
        }
        thrown += static_cast<std::size_t>(received);
        if (static_cast<unsigned>(received) < batch) break;
    }
    discarded_.fetch_add(thrown, std::memory_order_relaxed);
    return thrown;
}

std::uint64_t UDPServer::dropped() const {
    thread_safety::mutex_lock lock(mutex_);
    if (running_) {
        // The kernel's own count of datagrams the socket could not queue.
        std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof meminfo;
        if (::getsockopt(socket_fd_, SOL_SOCKET, SO_MEMINFO, meminfo, &length) == 0 &&
            length > SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
            system_drops_ = meminfo[SK_MEMINFO_DROPS];
        }
    }
    return system_drops_ + oversized_.load(std::memory_order_relaxed);
}

void UDPServer::close() {
    thread_safety::mutex_lock lock(mutex_);
    if (!running_) return;
    running_ = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woke = ::write(wake_fd_, &one, sizeof one);
    // An unconnected datagram socket answers ENOTCONN here; the socket is closed all the same.
    ::shutdown(socket_fd_, SHUT_RDWR);
    while (readers_ != 0) no_readers_.wait(mutex_);
    ::close(socket_fd_);
    ::close(wake_fd_);
    socket_fd_ = -1;
    wake_fd_ = -1;
}

int UDPServer::command(std::string_view, const SenderAddress&, std::chrono::nanoseconds) {
    return 0;
}

DatagramBatch::DatagramBatch(std::size_t buffer_size, std::size_t capacity)
    : buffer_size_(buffer_size),
      storage_(std::max<std::size_t>(capacity, 1) * buffer_size),
      slots_(std::max<std::size_t>(capacity, 1)),
      senders_(slots_.size()),
      headers_(slots_.size()),
      kept_(slots_.size()) {
    prepare();
}

void DatagramBatch::prepare() {
    count_ = 0;
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        slots_[i].iov_base = storage_.data() + i * buffer_size_;
        slots_[i].iov_len = buffer_size_;
        headers_[i] = mmsghdr{};
        headers_[i].msg_hdr.msg_name = &senders_[i];
        headers_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        headers_[i].msg_hdr.msg_iov = &slots_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
    }
}

std::string_view DatagramBatch::payload(std::size_t index) const {
    if (index >= count_) throw std::out_of_range("no such datagram in the batch");
    const std::size_t slot = kept_[index];
    return {static_cast<const char*>(slots_[slot].iov_base), headers_[slot].msg_len};
}

SenderAddress DatagramBatch::sender(std::size_t index) const {
    if (index >= count_) throw std::out_of_range("no such datagram in the batch");
    return sender_of(senders_[kept_[index]]);
}

}  // namespace qelvar_udp
