#include <qelvar_udp/udp_server.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelvar_udp {
namespace {

using std::chrono::steady_clock;

constexpr auto kReceiveTimeout = std::chrono::milliseconds(10);
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

std::system_error socket_error(int error, const char* what) {
    return std::system_error(error, std::generic_category(), what);
}

void report_failure(int port, const std::string& error) {
    std::cout << "Could not start UDP server ('" << UDPServer::kLocalIP << "', " << port << ") "
              << error << std::endl;
}

std::string errno_text(int error) {
    return "[Errno " + std::to_string(error) + "] " + std::strerror(error);
}

timespec remaining_until(steady_clock::time_point deadline) {
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return timespec{0, 0};
    const auto micros = std::chrono::ceil<std::chrono::microseconds>(left).count();
    return timespec{static_cast<time_t>(micros / 1000000),
                    static_cast<long>(micros % 1000000) * 1000};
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
    if (port < 0 || port > 65535) {
        report_failure(port, "port must be 0-65535");
        return nullptr;
    }
    Descriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        report_failure(port, errno_text(errno));
        return nullptr;
    }
    // The system may grant less (net.core.rmem_max); a smaller buffer only risks loss in bursts.
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes,
                 sizeof kReceiveBufferBytes);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        report_failure(port, errno_text(errno));
        return nullptr;
    }
    socklen_t length = sizeof address;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        report_failure(port, errno_text(errno));
        return nullptr;
    }
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) {
        report_failure(port, errno_text(errno));
        return nullptr;
    }
    const int bound_port = ntohs(address.sin_port);
    return std::unique_ptr<UDPServer>(
        new UDPServer(sock.release(), wake.release(), bound_port, buffer_size));
}

UDPServer::UDPServer(int socket_fd, int wake_fd, int port, std::size_t buffer_size)
    : port_(port), buffer_size_(buffer_size), socket_fd_(socket_fd), wake_fd_(wake_fd) {}

UDPServer::~UDPServer() {
    close();
}

bool UDPServer::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

Datagram UDPServer::readline() {
    int socket_fd = -1;
    int wake_fd = -1;
    {
        std::lock_guard lock(mutex_);
        if (!running_) throw socket_error(EBADF, "UDP receiver is closed");
        socket_fd = socket_fd_;
        wake_fd = wake_fd_;
        ++readers_;
    }
    // The descriptors stay valid until the last reader has left: close() waits for that.
    struct LeaveOnExit {
        UDPServer& server;
        ~LeaveOnExit() {
            std::lock_guard lock(server.mutex_);
            if (--server.readers_ == 0) server.no_readers_.notify_all();
        }
    } leave{*this};
    return receive(socket_fd, wake_fd);
}

Datagram UDPServer::receive(int socket_fd, int wake_fd) {
    const auto deadline = steady_clock::now() + kReceiveTimeout;
    std::string bytes(buffer_size_, '\0');
    for (;;) {
        pollfd watch[2] = {{socket_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const timespec wait = remaining_until(deadline);
        const int ready = ::ppoll(watch, 2, &wait, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw socket_error(errno, "UDP receiver could not wait");
        }
        if (ready == 0 || watch[1].revents != 0) return {};

        sockaddr_in sender{};
        socklen_t sender_length = sizeof sender;
        // MSG_TRUNC makes the call report the datagram's full length, so that an oversized one
        // can be told from one that fits exactly.
        const ssize_t length =
            ::recvfrom(socket_fd, bytes.data(), bytes.size(), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&sender), &sender_length);
        if (length < 0) {
            // Another reader took the datagram, or a signal came: wait on within the budget.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                if (steady_clock::now() >= deadline) return {};
                continue;
            }
            throw socket_error(errno, "UDP receiver could not receive");
        }
        if (static_cast<std::size_t>(length) > bytes.size()) continue;

        char host[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sender.sin_addr, host, sizeof host);
        bytes.resize(static_cast<std::size_t>(length));
        return {std::move(bytes), SenderAddress{host, ntohs(sender.sin_port)}};
    }
}

void UDPServer::close() {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    running_ = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woke = ::write(wake_fd_, &one, sizeof one);
    // An unconnected datagram socket answers ENOTCONN here; the socket is closed all the same.
    ::shutdown(socket_fd_, SHUT_RDWR);
    no_readers_.wait(lock, [this] { return readers_ == 0; });
    ::close(socket_fd_);
    ::close(wake_fd_);
    socket_fd_ = -1;
    wake_fd_ = -1;
}

int UDPServer::command(std::string_view, const SenderAddress&, std::chrono::nanoseconds) {
    return 0;
}

}  // namespace qelvar_udp
