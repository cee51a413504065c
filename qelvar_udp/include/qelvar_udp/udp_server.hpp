#pragma once
// UDPServer: receives anchors' report datagrams on one UDP port, one datagram per call
// (readline) or as many as are waiting, up to a batch (read_batch).
//
// The socket is bound to one local IPv4 address (0.0.0.0, every interface, unless told otherwise)
// and the port and asks for a 4 MiB receive buffer. readline() and read_batch() wait at most
// 10 ms. A datagram longer than the buffer size is dropped whole (never cut) and the wait goes on
// for the next one within the same 10 ms.
//
// Threads: several threads may call readline() at once (each datagram reaches one of them), and
// close() may be called while they wait: close() wakes every waiting reader, which returns an
// empty result, and releases the socket only once no reader is inside.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include <thread_safety/mutex.hpp>

namespace qelvar_udp {

struct SenderAddress {
    std::string host;  // dotted IPv4 text
    int port = 0;
    friend bool operator==(const SenderAddress&, const SenderAddress&) = default;
};

// Datagram bytes and where they came from; (empty, no address) when nothing came in time.
using Datagram = std::pair<std::string, std::optional<SenderAddress>>;

// Room for up to `capacity` datagrams of up to `buffer_size` bytes each, received with one
// system call. Kept by the reader and reused, so a busy receive loop allocates nothing. The
// payloads stay valid until the next read_batch into the same batch.
class DatagramBatch {
  public:
    static constexpr std::size_t kDefaultCapacity = 64;

    explicit DatagramBatch(std::size_t buffer_size, std::size_t capacity = kDefaultCapacity);

    // Datagrams of the last read, in the order the socket received them.
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t capacity() const { return headers_.size(); }
    std::size_t buffer_size() const { return buffer_size_; }
    std::string_view payload(std::size_t index) const;
    SenderAddress sender(std::size_t index) const;

  private:
    friend class UDPServer;
    // Resets the headers for the next receive; the previous payloads are given up.
    void prepare();

    std::size_t buffer_size_;
    std::vector<char> storage_;
    std::vector<iovec> slots_;
    std::vector<sockaddr_in> senders_;
    std::vector<mmsghdr> headers_;
    // Index into headers_ of each datagram kept (oversized ones are skipped).
    std::vector<std::size_t> kept_;
    std::size_t count_ = 0;
};

class UDPServer {
  public:
    static constexpr std::size_t kDefaultBufferSize = 1024;
    static constexpr const char* kLocalIP = "0.0.0.0";

    // A running receiver on `port` (0: a port the system picks) of every local address. On
    // failure (port in use or out of range, no permission) prints "Could not start UDP server
    // ('0.0.0.0', <port>) <error>" on standard output and returns null.
    static std::unique_ptr<UDPServer> create(int port,
                                             std::size_t buffer_size = kDefaultBufferSize);
    // The same on one local address, in dotted IPv4 form ("127.0.0.1"; "0.0.0.0" for all). An
    // address that is no dotted IPv4 text, or that no local interface holds, fails like a port
    // that cannot be bound: "Could not start UDP server ('<address>', <port>) <error>".
    static std::unique_ptr<UDPServer> create(std::string_view bind_address, int port,
                                             std::size_t buffer_size = kDefaultBufferSize);

    ~UDPServer();
    UDPServer(const UDPServer&) = delete;
    UDPServer& operator=(const UDPServer&) = delete;

    // One datagram, waiting at most 10 ms. A reader woken by close() gets the empty result.
    // Throws std::system_error for socket errors, and when called after close().
    Datagram readline();

    // Waits like readline for the first datagram, then takes every datagram already waiting, up
    // to the batch's capacity, with one system call. Empty on time-out and when close() woke the
    // reader. Each datagram stays whole and separate, in the order received. The batch's buffer
    // size is its own; datagrams longer than it are dropped. Throws like readline.
    void read_batch(DatagramBatch& batch);

    // Reads and throws away, without waiting, the datagrams already waiting (at most
    // `most` of them); for a socket nobody wants reports from just now, whose queue would
    // otherwise fill up and be read later as one stale burst. Returns how many were thrown away.
    // Not while another reader must see every datagram (a scan). Throws like readline.
    std::size_t discard_waiting(std::size_t most = 65536);
    // Datagrams thrown away by discard_waiting so far.
    std::uint64_t discarded() const { return discarded_.load(std::memory_order_relaxed); }

    // Shuts the socket down and closes it; later calls do nothing.
    void close() EXCLUDES(mutex_);

    // A UDP anchor takes no commands: sends nothing and answers 0.
    int command(std::string_view command_text, const SenderAddress& address,
                std::chrono::nanoseconds timeout = std::chrono::seconds(1));

    // The port listened on (the one the system picked, when created with 0).
    int getName() const { return port_; }
    // The local address bound to, dotted ("0.0.0.0" for every interface).
    const std::string& bind_address() const { return bind_address_; }
    std::size_t buffer_size() const { return buffer_size_; }
    // True from creation until close().
    bool running() const EXCLUDES(mutex_);
    // Datagrams lost so far: those the system dropped for a full receive buffer, and those
    // dropped whole for being longer than the buffer size. Counts until close() and stays then.
    std::uint64_t dropped() const EXCLUDES(mutex_);

  private:
    UDPServer(int socket_fd, int wake_fd, std::string bind_address, int port,
              std::size_t buffer_size);

    // The socket and wake descriptors, valid until `leave_reader` (close() waits for readers).
    std::pair<int, int> enter_reader() EXCLUDES(mutex_);
    void leave_reader() EXCLUDES(mutex_);

    // Called with the socket's descriptors copied while registered as a reader.
    Datagram receive(int socket_fd, int wake_fd);
    void receive_batch(int socket_fd, int wake_fd, DatagramBatch& batch);

    const std::string bind_address_;
    const int port_;
    const std::size_t buffer_size_;

    mutable thread_safety::mutex mutex_;
    thread_safety::condition_variable no_readers_;
    int socket_fd_ GUARDED_BY(mutex_);  // -1 once closed
    int wake_fd_ GUARDED_BY(mutex_);    // eventfd made readable by close()
    int readers_ GUARDED_BY(mutex_) = 0;
    bool running_ GUARDED_BY(mutex_) = true;
    mutable std::uint64_t system_drops_ GUARDED_BY(mutex_) = 0;  // the last count read
    std::atomic<std::uint64_t> oversized_{0};
    std::atomic<std::uint64_t> discarded_{0};
};

}  // namespace qelvar_udp
