#pragma once
// The HTTP server's TCP socket: a plain asio socket whose reads pass a request_limit_checker
// before RESTinio sees the bytes. A request beyond a limit gets its JSON answer here; then the
// rest of what the client sends is read and dropped (up to kMaxDrainBytes), so that the client
// reads the answer instead of a reset connection, and RESTinio sees the end of the stream.
//
// Pipelined requests reach RESTinio one at a time: the bytes after a complete request are held
// here until its answer is written. RESTinio's own pipeline loses requests once its table of
// pending answers is full (it resumes reading after a write even when the table has filled again
// meanwhile), and the answers keep their order either way. A request that waits for
// "100 Continue" gets it here, at the end of its headers.

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "http/request_limits.hpp"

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
        abort_waiting_read(state_);
        state_->socket.cancel(std::forward<Args>(args)...);
    }
    template <typename... Args>
    void shutdown(Args&&... args) {
        abort_waiting_read(state_);
        state_->socket.shutdown(std::forward<Args>(args)...);
    }
    template <typename... Args>
    void close(Args&&... args) {
        abort_waiting_read(state_);
        state_->socket.close(std::forward<Args>(args)...);
    }

    // A write of an answer; once no write is under way any more, the request is answered.
    template <typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        auto executor = asio::get_associated_executor(handler, state_->socket.get_executor());
        ++state_->writes_under_way;
        state_->socket.async_write_some(
            buffers, asio::bind_executor(
                         executor, [self = state_, handler = std::forward<Handler>(handler)](
                                       const asio::error_code& error, std::size_t length) mutable {
                             --self->writes_under_way;
                             handler(error, length);
                             // A longer answer goes on with the next write at once.
                             if (self->writes_under_way == 0) answered(std::move(self));
                         }));
    }

    // Completes with the bytes that pass the checker, at most up to the end of one request; after
    // a refusal, with end of stream. While a request waits for its answer, reading waits.
    template <typename Handler>
    void async_read_some(asio::mutable_buffer buffer, Handler&& handler) {
        if (state_->awaiting_answer) {
            // The read waits as an asio operation, so that a server stopped while it waits
            // destroys it with the io_context: kept here, it would hold its connection for ever.
            auto executor = asio::get_associated_executor(handler, state_->socket.get_executor());
            state_->read_waiting = true;
            state_->resume.expires_at(asio::steady_timer::time_point::max());
            state_->resume.async_wait(asio::bind_executor(
                executor, [self = state_, buffer, handler = std::forward<Handler>(handler)](
                              const asio::error_code&) mutable {
                    self->read_waiting = false;
                    if (std::exchange(self->read_aborted, false)) {
                        handler(asio::error::operation_aborted, std::size_t{0});
                        return;
                    }
                    start_read(self, buffer, std::move(handler));
                }));
            return;
        }
        start_read(state_, buffer, std::forward<Handler>(handler));
    }

  private:
    struct state {
        explicit state(asio::io_context& io)
            : socket(io), resume(io), checker(server_request_limits()) {}
        explicit state(const executor_type& executor)
            : socket(executor), resume(executor), checker(server_request_limits()) {}
        socket_type socket;
        // Holds RESTinio's read while a request waits for its answer; cancelled to resume it.
        asio::steady_timer resume;
        request_limit_checker checker;
        std::array<char, 16 * 1024> drain_buffer{};
        std::size_t drained = 0;
        std::string held;              // bytes read after the end of the request being answered
        bool awaiting_answer = false;  // a complete request went to RESTinio, unanswered so far
        std::size_t writes_under_way = 0;
        bool read_waiting = false;  // RESTinio's read waits on `resume`
        bool read_aborted = false;  // ... and ends with operation_aborted: the socket closes
    };

    template <typename Handler>
    static void start_read(const std::shared_ptr<state>& self, asio::mutable_buffer buffer,
                           Handler&& handler) {
        auto executor = asio::get_associated_executor(handler, self->socket.get_executor());
        if (!self->held.empty()) {
            const std::size_t length = std::min(buffer.size(), self->held.size());
            std::memcpy(buffer.data(), self->held.data(), length);
            self->held.erase(0, length);
            asio::post(executor,
                       [self, buffer, length, handler = std::forward<Handler>(handler)]() mutable {
                           pass_on(std::move(self), buffer, length, std::move(handler));
                       });
            return;
        }
        self->socket.async_read_some(
            buffer, asio::bind_executor(
                        executor, [self, buffer, handler = std::forward<Handler>(handler)](
                                      const asio::error_code& error, std::size_t length) mutable {
                            if (error) {
                                handler(error, length);
                                return;
                            }
                            pass_on(std::move(self), buffer, length, std::move(handler));
                        }));
    }

    // Hands `length` bytes in `buffer` to RESTinio, up to the end of the first request in them.
    template <typename Handler>
    static void pass_on(std::shared_ptr<state> self, asio::mutable_buffer buffer,
                        std::size_t length, Handler&& handler) {
        const auto* data = static_cast<const char*>(buffer.data());
        auto found = self->checker.inspect_request(data, length);
        if (found.refusal) {
            refuse(std::move(self), *found.refusal, std::forward<Handler>(handler));
            return;
        }
        if (found.request_complete) {
            self->held.insert(0, data + found.used, length - found.used);
            length = found.used;
            self->awaiting_answer = true;
        }
        if (found.continue_expected) send_continue(*self);
        handler(asio::error_code{}, length);
    }

    static void answered(const std::shared_ptr<state>& self) {
        self->awaiting_answer = false;
        if (self->read_waiting) self->resume.cancel();
    }

    static void abort_waiting_read(const std::shared_ptr<state>& self) {
        if (!self->read_waiting) return;
        self->read_aborted = true;
        self->resume.cancel();
    }

    // The interim answer goes out only between answers, never into one that is being written;
    // when it cannot go at once the client sends its body after its own wait.
    static void send_continue(state& self) {
        if (self.writes_under_way != 0) return;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        const auto sent = ::send(self.socket.native_handle(), kContinue.data(), kContinue.size(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0 && static_cast<std::size_t>(sent) < kContinue.size()) {
            // Half an answer on the wire: the stream is no HTTP any more.
            asio::error_code ignored;
            self.socket.shutdown(socket_type::shutdown_both, ignored);
        }
    }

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

}  // namespace app
