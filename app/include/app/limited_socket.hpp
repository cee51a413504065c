#pragma once
// The HTTP server's TCP socket: a plain asio socket whose reads pass a request_limit_checker
// before RESTinio sees the bytes. A request beyond a limit gets its JSON answer here; then the
// rest of what the client sends is read and dropped (up to kMaxDrainBytes), so that the client
// reads the answer instead of a reset connection, and RESTinio sees the end of the stream.

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <restinio/tls_fwd.hpp>

#include "app/request_limits.hpp"

namespace app {

// The limits that every connection's checker applies (defined with the server's settings).
request_limits server_request_limits();

class limited_socket {
  public:
    using socket_type = asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;

    // What is read and dropped after a refusal before the connection is closed anyway.
    static constexpr std::size_t kMaxDrainBytes = 64 * 1024 * 1024;

    explicit limited_socket(asio::io_context& io) : state_(std::make_shared<state>(io)) {}
    explicit limited_socket(const executor_type& executor)
        : state_(std::make_shared<state>(executor)) {}

    // A moved-from socket stays usable (RESTinio accepts the next connection into it).
    limited_socket(limited_socket&& other)
        : state_(std::exchange(other.state_,
                               std::make_shared<state>(other.state_->socket.get_executor()))) {}
    limited_socket& operator=(limited_socket&& other) {
        if (this != &other) {
            state_ = std::exchange(other.state_,
                                   std::make_shared<state>(other.state_->socket.get_executor()));
        }
        return *this;
    }
    limited_socket(const limited_socket&) = delete;
    limited_socket& operator=(const limited_socket&) = delete;

    socket_type& lowest_layer() { return state_->socket; }
    const socket_type& lowest_layer() const { return state_->socket; }
    executor_type get_executor() { return state_->socket.get_executor(); }
    auto remote_endpoint() const { return state_->socket.remote_endpoint(); }
    bool is_open() const { return state_->socket.is_open(); }

    template <typename... Args>
    void cancel(Args&&... args) {
        state_->socket.cancel(std::forward<Args>(args)...);
    }
    template <typename... Args>
    void shutdown(Args&&... args) {
        state_->socket.shutdown(std::forward<Args>(args)...);
    }
    template <typename... Args>
    void close(Args&&... args) {
        state_->socket.close(std::forward<Args>(args)...);
    }
    template <typename... Args>
    auto async_write_some(Args&&... args) {
        return state_->socket.async_write_some(std::forward<Args>(args)...);
    }

    // Completes with the bytes that pass the checker; after a refusal, with end of stream.
    template <typename Handler>
    void async_read_some(asio::mutable_buffer buffer, Handler&& handler) {
        auto executor = asio::get_associated_executor(handler, state_->socket.get_executor());
        state_->socket.async_read_some(
            buffer, asio::bind_executor(
                        executor, [self = state_, buffer, handler = std::forward<Handler>(handler)](
                                      const asio::error_code& error, std::size_t length) mutable {
                            if (!error) {
                                if (auto refusal = self->checker.inspect(
                                        static_cast<const char*>(buffer.data()), length)) {
                                    refuse(std::move(self), *refusal, std::move(handler));
                                    return;
                                }
                            }
                            handler(error, length);
                        }));
    }

  private:
    struct state {
        explicit state(asio::io_context& io) : socket(io), checker(server_request_limits()) {}
        explicit state(const executor_type& executor)
            : socket(executor), checker(server_request_limits()) {}
        socket_type socket;
        request_limit_checker checker;
        std::array<char, 16 * 1024> drain_buffer{};
        std::size_t drained = 0;
    };

    template <typename Handler>
    static void refuse(std::shared_ptr<state> self, const std::string& response,
                       Handler&& handler) {
        asio::error_code ignored;
        // A short answer into an idle connection's empty send buffer: written at once.
        asio::write(self->socket, asio::buffer(response), ignored);
        self->socket.shutdown(socket_type::shutdown_send, ignored);
        drain(std::move(self), std::forward<Handler>(handler));
    }

    template <typename Handler>
    static void drain(std::shared_ptr<state> self, Handler&& handler) {
        auto executor = asio::get_associated_executor(handler, self->socket.get_executor());
        auto& socket = self->socket;
        auto target = asio::buffer(self->drain_buffer);
        socket.async_read_some(
            target,
            asio::bind_executor(
                executor, [self = std::move(self), handler = std::forward<Handler>(handler)](
                              const asio::error_code& error, std::size_t length) mutable {
                    self->drained += length;
                    if (error || self->drained > kMaxDrainBytes) {
                        handler(error && error != asio::error::eof ? error : asio::error::eof,
                                std::size_t{0});
                        return;
                    }
                    drain(std::move(self), std::move(handler));
                }));
    }

    std::shared_ptr<state> state_;
};

// RESTinio's connection set-up for a socket type of its own, found by argument-dependent lookup:
// nothing to prepare (no TLS handshake), and no TLS socket for the state listener.
template <typename Connection, typename StartRead, typename Failed>
void prepare_connection_and_start_read(limited_socket&, Connection&, StartRead start_read, Failed) {
    start_read();
}

inline restinio::impl::tls_socket_t* make_tls_socket_pointer_for_state_listener(
    limited_socket&) noexcept {
    return nullptr;
}

}  // namespace app
