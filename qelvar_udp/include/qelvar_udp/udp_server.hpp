#pragma once
// UDPServer: receives anchors' report datagrams on one UDP port, one datagram per call.
//
// The socket is bound to 0.0.0.0 and the port and asks for a 4 MiB receive buffer. readline()
// waits at most 10 ms. A datagram longer than the buffer size is dropped whole (never cut) and
// the wait goes on for the next one within the same 10 ms.
//
// Threads: several threads may call readline() at once (each datagram reaches one of them), and
// close() may be called while they wait: close() wakes every waiting reader, which returns an
// empty result, and releases the socket only once no reader is inside.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qelvar_udp {

struct SenderAddress {
    std::string host;  // dotted IPv4 text
    int port = 0;
    friend bool operator==(const SenderAddress&, const SenderAddress&) = default;
};

// Datagram bytes and where they came from; (empty, no address) when nothing came in time.
using Datagram = std::pair<std::string, std::optional<SenderAddress>>;

class UDPServer {
  public:
    static constexpr std::size_t kDefaultBufferSize = 1024;
    static constexpr const char* kLocalIP = "0.0.0.0";

    // A running receiver on `port` (0: a port the system picks). On failure (port in use or out
    // of range, no permission) prints "Could not start UDP server ('0.0.0.0', <port>) <error>"
    // on standard output and returns null.
    static std::unique_ptr<UDPServer> create(int port,
                                             std::size_t buffer_size = kDefaultBufferSize);

    ~UDPServer();
    UDPServer(const UDPServer&) = delete;
    UDPServer& operator=(const UDPServer&) = delete;

    // One datagram, waiting at most 10 ms. A reader woken by close() gets the empty result.
    // Throws std::system_error for socket errors, and when called after close().
    Datagram readline();

    // Shuts the socket down and closes it; later calls do nothing.
    void close();

    // A UDP anchor takes no commands: sends nothing and answers 0.
    int command(std::string_view command_text, const SenderAddress& address,
                std::chrono::nanoseconds timeout = std::chrono::seconds(1));

    // The port listened on (the one the system picked, when created with 0).
    int getName() const { return port_; }
    std::size_t buffer_size() const { return buffer_size_; }
    // True from creation until close().
    bool running() const;

  private:
    UDPServer(int socket_fd, int wake_fd, int port, std::size_t buffer_size);

    // Called with the socket's descriptors copied while registered as a reader.
    Datagram receive(int socket_fd, int wake_fd);

    const int port_;
    const std::size_t buffer_size_;

    mutable std::mutex mutex_;
    std::condition_variable no_readers_;
    int socket_fd_;  // guarded by mutex_; -1 once closed
    int wake_fd_;    // eventfd made readable by close(); guarded by mutex_
    int readers_ = 0;
    bool running_ = true;
};

}  // namespace qelvar_udp
