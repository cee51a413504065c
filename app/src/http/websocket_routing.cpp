// Websocket routing and the websocket connection behind upgrade_to_websocket.
//
// RESTinio's own websocket connection makes room for a frame's payload as soon as it has read the
// length the client declares, so a handful of 14-byte headers can take gigabytes. At the upgrade we
// therefore take the socket from the HTTP connection and speak the protocol here: input goes
// through one fixed buffer, the frame decoder (websocket_frames.hpp) checks a frame's length
// against kMaxIncomingMessageSize before any payload is kept, and the send queue has bounds.
// Everything runs on the io thread; the handle dispatches calls from other threads there.
#include "app/http/websocket_routing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <restinio/utils/base64.hpp>
#include <restinio/utils/sha1.hpp>
#include <thread_safety/mutex.hpp>

#include "app/http/http_response.hpp"
#include "app/logging.hpp"
#include "http/server_traits.hpp"
#include "http/websocket_frames.hpp"

namespace app {

namespace {

constexpr const char* kAcceptSuffix = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Enough for the largest frame header (14 bytes) and a few small frames at once.
constexpr std::size_t kReadBufferSize = 4096;

std::atomic<std::size_t> open_connections{0};

bool contains_token(std::string_view value, std::string_view token) {
    std::string folded(value);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded.find(token) != std::string::npos;
}

const char* refusal_reason(ws::status_code_t status) {
    switch (status) {
        case ws::status_code_t::too_big_message:
            return "message too big";
        case ws::status_code_t::invalid_message_data:
            return "text that is not UTF-8";
        default:
            return "protocol error";
    }
}

}  // namespace

class websocket_connection;

namespace {

// The connections whose socket is open, closed when their server stops. Several servers (each with
// its io thread) may run in one process, and a connection may be destroyed on the thread that drops
// its last handle, hence the lock and the weak references.
class connection_registry {
  public:
    void add(const std::shared_ptr<websocket_connection>& connection) {
        thread_safety::mutex_lock lock(mutex_);
        live_[connection.get()] = connection;
    }
    void remove(const websocket_connection* connection) {
        thread_safety::mutex_lock lock(mutex_);
        live_.erase(connection);
    }
    std::vector<std::shared_ptr<websocket_connection>> of(const asio::execution_context& io);

  private:
    thread_safety::mutex mutex_;
    std::map<const websocket_connection*, std::weak_ptr<websocket_connection>> live_
        GUARDED_BY(mutex_);
};

connection_registry& live_connections() {
    static connection_registry live;
    return live;
}

}  // namespace

class websocket_connection : public std::enable_shared_from_this<websocket_connection> {
  public:
    websocket_connection(upgrade_internals internals, ws_message_handler handler)
        : internals_(std::move(internals)),
          // Below the HTTP request checks: what comes now is websocket frames, checked here.
          socket_(internals_.m_socket.lowest_layer()),
          write_timer_(socket_.get_executor()),
          close_timer_(socket_.get_executor()),
          handler_(std::move(handler)) {
        ++open_connections;
    }

    ~websocket_connection() {
        live_connections().remove(this);
        --open_connections;
    }

    websocket_connection(const websocket_connection&) = delete;
    websocket_connection& operator=(const websocket_connection&) = delete;

    auto executor() { return socket_.get_executor(); }

    void start(const std::shared_ptr<websocket>& handle, std::string upgrade_answer) {
        handle_ = handle;
        live_connections().add(shared_from_this());
        asio::error_code ignored;
        socket_.set_option(asio::socket_base::send_buffer_size(kWebsocketSendBuffer), ignored);
        enqueue(std::move(upgrade_answer), restinio::writable_item_t{}, {}, false);
        // The answer goes out once the upgrading handler has returned: asio may write at once
        // when a write starts, and a client that saw its 101 before the endpoint had registered it
        // could miss what the endpoint sends right after.
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->started_ = true;
            self->write_next();
            self->read_more();
        });
    }

    void send(ws::final_frame_flag_t final_flag, ws::opcode_t opcode,
              restinio::writable_item_t payload, restinio::write_status_cb_t on_written) {
        if (opcode == ws::opcode_t::connection_close_frame) {
            // The user closes: no close report for it.
            close_reported_ = true;
            if (close_sent_ || closed_) {
                fail_later(std::move(on_written));
                return;
            }
            close_sent_ = true;
        } else if (close_sent_ || closed_) {
            fail_later(std::move(on_written));
            return;
        }
        auto header = frame_header(final_flag, opcode, asio::buffer_size(payload.buf()));
        enqueue(std::move(header), std::move(payload), std::move(on_written),
                opcode == ws::opcode_t::connection_close_frame);
    }

    void shutdown() {
        close_reported_ = true;
        send_close(ws::status_code_t::normal_closure);
    }

    void kill() {
        close_reported_ = true;
        close_socket();
    }

    // The server goes away (a restart): the client is told so with status 1001.
    void go_away() {
        close_reported_ = true;
        send_close(ws::status_code_t::going_away);
    }

  private:
    struct outgoing {
        std::string header;
        restinio::writable_item_t payload;
        restinio::write_status_cb_t on_written;
        std::size_t size = 0;
        bool is_close = false;
    };

    // --- input ---

    void read_more() {
        if (read_pending_ || closed_ || (reading_done_ && !draining_)) return;
        read_pending_ = true;
        socket_.async_read_some(
            asio::buffer(input_.data() + input_size_, input_.size() - input_size_),
            [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                self->on_read(error, count);
            });
    }

    void on_read(const asio::error_code& error, std::size_t count) {
        read_pending_ = false;
        if (closed_) return;
        if (error) {
            report_close(ws::status_code_t::connection_lost);
            close_socket();
            return;
        }
        if (reading_done_) {
            // Draining after a refusal: what the client still sends is dropped unread.
            read_more();
            return;
        }
        input_size_ += count;
        const std::size_t used = consume(input_.data(), input_size_);
        if (closed_) return;
        if (reading_done_) {
            input_size_ = 0;
            return;
        }
        std::memmove(input_.data(), input_.data() + used, input_size_ - used);
        input_size_ -= used;
        read_more();
    }

    // Decodes what it can of `data` and acts on it; returns the number of bytes used (the rest is
    // an incomplete frame header).
    std::size_t consume(const char* data, std::size_t size) {
        std::size_t used = 0;
        while (!closed_ && !reading_done_) {
            // Once our close frame is queued, data frames are only skipped.
            if (close_sent_) decoder_.skip_data_frames();
            std::size_t taken = 0;
            auto frame = decoder_.next(data + used, size - used, taken);
            used += taken;
            if (!frame) break;
            act_on(std::move(*frame));
        }
        return used;
    }

    void act_on(decoded_frame frame) {
        switch (frame.what) {
            case decoded_frame::kind::message:
                if (!close_sent_) {
                    deliver(std::make_shared<ws::message_t>(ws::final_frame, frame.opcode,
                                                            std::move(frame.payload)));
                }
                break;
            case decoded_frame::kind::ping:
                if (!close_sent_) {
                    auto header = frame_header(ws::final_frame, ws::opcode_t::pong_frame,
                                               frame.payload.size());
                    enqueue(std::move(header), restinio::writable_item_t{std::move(frame.payload)},
                            {}, false);
                }
                break;
            case decoded_frame::kind::close:
                on_peer_close(frame.payload);
                break;
            case decoded_frame::kind::refused:
                refuse(frame.status);
                break;
        }
    }

    void on_peer_close(const std::string& payload) {
        close_received_ = true;
        reading_done_ = true;
        if (close_sent_) {
            close_socket();
            return;
        }
        if (const auto flaw = close_payload_flaw(payload)) {
            refuse(*flaw);
            return;
        }
        // Answer with the client's status (its first two bytes), as the protocol suggests.
        const std::string status = payload.size() >= 2 ? payload.substr(0, 2) : std::string();
        if (!close_reported_) {
            close_reported_ = true;
            deliver(std::make_shared<ws::message_t>(
                ws::final_frame, ws::opcode_t::connection_close_frame,
                status.empty() ? ws::status_code_to_bin(ws::status_code_t::no_status_provided)
                               : status));
        }
        if (closed_ || close_sent_) return;
        close_sent_ = true;
        auto header =
            frame_header(ws::final_frame, ws::opcode_t::connection_close_frame, status.size());
        enqueue(std::move(header), restinio::writable_item_t{status}, {}, true);
    }

    // A frame the server does not take: it says why and closes without reading more frames.
    void refuse(ws::status_code_t status) {
        console_logger("routes")->warn("Websocket client refused: {}", refusal_reason(status));
        reading_done_ = true;
        report_close(status);
        if (close_sent_) {
            close_socket();
            return;
        }
        send_close(status);
    }

    // --- output ---

    void send_close(ws::status_code_t status) {
        if (close_sent_ || closed_) return;
        close_sent_ = true;
        auto payload = ws::status_code_to_bin(status);
        auto header =
            frame_header(ws::final_frame, ws::opcode_t::connection_close_frame, payload.size());
        enqueue(std::move(header), restinio::writable_item_t{std::move(payload)}, {}, true);
    }

    void enqueue(std::string header, restinio::writable_item_t payload,
                 restinio::write_status_cb_t on_written, bool is_close) {
        if (closed_) {
            fail_later(std::move(on_written));
            return;
        }
        const std::size_t size = header.size() + asio::buffer_size(payload.buf());
        if (!is_close &&
            (queue_.size() >= kMaxQueuedMessages || queued_bytes_ + size > kMaxQueuedBytes)) {
            // The client does not read what it is sent.
            console_logger("routes")->warn("Websocket client dropped: {} messages unsent",
                                           queue_.size());
            fail_later(std::move(on_written));
            report_close(ws::status_code_t::policy_violation);
            close_socket();
            return;
        }
        queued_bytes_ += size;
        queue_.push_back(
            outgoing{std::move(header), std::move(payload), std::move(on_written), size, is_close});
        write_next();
    }

    void write_next() {
        if (!started_ || writing_ || queue_.empty() || closed_) return;
        writing_ = true;
        const auto& item = queue_.front();
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(item.header),
                                                        item.payload.buf()};
        write_timer_.expires_after(kWriteStallLimit);
        write_timer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
            const auto self = weak.lock();
            if (error || !self || self->closed_) return;
            console_logger("routes")->warn("Websocket client dropped: a write made no progress");
            self->report_close(ws::status_code_t::connection_lost);
            self->close_socket();
        });
        asio::async_write(socket_, buffers,
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              self->on_written(error);
                          });
    }

    void on_written(const asio::error_code& error) {
        writing_ = false;
        write_timer_.cancel();
        if (closed_ || queue_.empty()) return;
        auto item = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= item.size;
        notify(item.on_written, error);
        if (closed_) return;
        if (error) {
            report_close(ws::status_code_t::connection_lost);
            close_socket();
            return;
        }
        if (item.is_close) {
            if (close_received_) {
                close_socket();
                return;
            }
            // Our side is done; the client gets the end of the stream after the close frame and
            // has kCloseWait to answer. Reading on (or draining) until then spares it a reset
            // that could destroy the close frame before it reads it.
            asio::error_code ignored;
            socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            draining_ = true;
            read_more();
            close_timer_.expires_after(kCloseWait);
            close_timer_.async_wait([weak = weak_from_this()](const asio::error_code& wait_error) {
                if (const auto self = weak.lock(); self && !wait_error) self->close_socket();
            });
        }
        write_next();
    }

    void close_socket() {
        if (closed_) return;
        closed_ = true;
        live_connections().remove(this);
        asio::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        write_timer_.cancel();
        close_timer_.cancel();
        auto pending = std::move(queue_);
        queue_.clear();
        queued_bytes_ = 0;
        for (auto& item : pending) fail_later(std::move(item.on_written));
    }

    // Callbacks of unwritten frames run later, never inside the user's own call.
    void fail_later(restinio::write_status_cb_t on_written) {
        if (!on_written) return;
        asio::post(executor(), [on_written = std::move(on_written)] {
            notify(on_written, asio::error::operation_aborted);
        });
    }

    static void notify(const restinio::write_status_cb_t& on_written,
                       const asio::error_code& error) {
        if (!on_written) return;
        try {
            on_written(error);
        } catch (const std::exception& failure) {
            console_logger("routes")->error("Websocket write callback failed: {}", failure.what());
        }
    }

    // --- the user's handler ---

    // The end of the connection, once, unless the user ended it; reported later (it may come from
    // inside the user's own call).
    void report_close(ws::status_code_t status) {
        if (close_reported_) return;
        close_reported_ = true;
        auto message = std::make_shared<ws::message_t>(
            ws::final_frame, ws::opcode_t::connection_close_frame, ws::status_code_to_bin(status));
        asio::post(executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
            self->deliver(std::move(message));
        });
    }

    void deliver(ws_message_handle message) {
        const auto handle = handle_.lock();
        if (!handle || !handler_) return;
        try {
            handler_(handle, std::move(message));
        } catch (const std::exception& failure) {
            console_logger("routes")->error("Websocket message handler failed: {}", failure.what());
        }
    }

    upgrade_internals internals_;  // the socket
    asio::ip::tcp::socket& socket_;
    asio::steady_timer write_timer_;
    asio::steady_timer close_timer_;
    ws_message_handler handler_;
    std::weak_ptr<websocket> handle_;

    std::array<char, kReadBufferSize> input_{};
    std::size_t input_size_ = 0;
    frame_decoder decoder_{kMaxIncomingMessageSize};

    std::deque<outgoing> queue_;
    std::size_t queued_bytes_ = 0;
    bool started_ = false;  // the upgrading handler has returned
    bool writing_ = false;

    bool close_sent_ = false;      // a close frame is queued or written; no more frames
    bool close_received_ = false;  // the client's close frame came
    bool reading_done_ = false;    // frames are no longer parsed
    bool draining_ = false;        // our close frame is out; input is read until the end
    bool read_pending_ = false;
    bool close_reported_ = false;  // the handler had its close frame, or the user closed
    bool closed_ = false;          // the socket is closed
};

websocket::~websocket() {
    if (connection_) shutdown();
}

void websocket::send_message(ws::final_frame_flag_t final_flag, ws::opcode_t opcode,
                             restinio::writable_item_t payload,
                             restinio::write_status_cb_t on_written) {
    if (!connection_) throw restinio::exception_t{"websocket is not available"};
    if (payload.write_type() != restinio::writable_item_type_t::trivial_write_operation) {
        throw restinio::exception_t{"a websocket cannot send a file"};
    }
    auto job = std::make_shared<restinio::writable_item_t>(std::move(payload));
    asio::dispatch(connection_->executor(), [connection = connection_, final_flag, opcode, job,
                                             on_written = std::move(on_written)]() mutable {
        connection->send(final_flag, opcode, std::move(*job), std::move(on_written));
    });
}

void websocket::send_message(const ws::message_t& message, restinio::write_status_cb_t on_written) {
    send_message(message.final_flag(), message.opcode(),
                 restinio::writable_item_t{message.payload()}, std::move(on_written));
}

void websocket::shutdown() {
    if (!connection_) return;
    auto connection = std::move(connection_);
    asio::dispatch(connection->executor(), [connection] { connection->shutdown(); });
}

void websocket::kill() {
    if (!connection_) return;
    auto connection = std::move(connection_);
    asio::dispatch(connection->executor(), [connection] { connection->kill(); });
}

void websocket_router::add(std::string path, websocket_endpoint endpoint) {
    endpoints_[std::move(path)] = std::move(endpoint);
}

const websocket_endpoint* websocket_router::find(std::string_view path) const {
    const auto found = endpoints_.find(path);
    return found == endpoints_.end() ? nullptr : &found->second;
}

bool is_websocket_upgrade(const restinio::http_request_header_t& header) {
    const auto upgrade = header.opt_value_of(restinio::http_field::upgrade);
    return upgrade && contains_token(*upgrade, "websocket");
}

ws_handle upgrade_to_websocket(const request_handle& request, ws_message_handler on_message) {
    const auto key = request->header().opt_value_of(restinio::http_field::sec_websocket_key);
    if (!key || key->empty()) {
        throw http_error(restinio::status_bad_request(), "Websocket upgrade without a key");
    }
    if (open_connections >= kMaxWebsocketClients) {
        throw http_error(restinio::status_service_unavailable(), "Too many websocket clients");
    }
    const auto digest = restinio::utils::sha1::make_digest(std::string(*key) + kAcceptSuffix);
    restinio::http_header_fields_t fields;
    fields.set_field(restinio::http_field::sec_websocket_accept,
                     restinio::utils::base64::encode(restinio::utils::sha1::to_string(digest)));
    fields.set_field(restinio::http_field::upgrade, "websocket");
    set_no_cache_headers(fields);
    restinio::http_response_header_t answer{restinio::status_switching_protocols()};
    answer.swap_fields(fields);
    answer.connection(restinio::http_connection_header_t::upgrade);
    auto answer_text = header_text_without_length(answer);

    auto internals = take_upgrade_internals<server_traits>(request);
    // The websocket leaves RESTinio's connection count now: the count lives in the acceptor, which
    // may be gone before a websocket's last handler at shutdown. kMaxWebsocketClients bounds them.
    { [[maybe_unused]] const auto left = std::move(internals.m_lifetime_monitor); }
    auto connection =
        std::make_shared<websocket_connection>(std::move(internals), std::move(on_message));
    auto handle = std::make_shared<websocket>(connection);
    connection->start(handle, std::move(answer_text));
    return handle;
}

std::vector<std::shared_ptr<websocket_connection>> connection_registry::of(
    const asio::execution_context& io) {
    std::vector<std::shared_ptr<websocket_connection>> found;
    thread_safety::mutex_lock lock(mutex_);
    for (const auto& [key, weak] : live_) {
        auto connection = weak.lock();
        if (connection && &asio::query(connection->executor(), asio::execution::context) == &io) {
            found.push_back(std::move(connection));
        }
    }
    return found;
}

void close_all_websockets(asio::io_context& io) {
    for (const auto& connection : live_connections().of(io)) connection->kill();
}

void say_goodbye_to_websockets(asio::io_context& io, std::chrono::milliseconds wait) {
    asio::post(io, [&io] {
        for (const auto& connection : live_connections().of(io)) connection->go_away();
    });
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!live_connections().of(io).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace app
