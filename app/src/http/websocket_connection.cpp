#include "http/websocket_connection.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <thread_safety/mutex.hpp>

#include "app/logging.hpp"

namespace app {

namespace {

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

void websocket_connections::add(const std::shared_ptr<websocket_connection>& connection) {
    thread_safety::mutex_lock lock(mutex_);
    live_[connection.get()] = connection;
}

void websocket_connections::remove(const websocket_connection* connection) {
    thread_safety::mutex_lock lock(mutex_);
    live_.erase(connection);
}

std::vector<std::shared_ptr<websocket_connection>> websocket_connections::live() const {
    std::vector<std::shared_ptr<websocket_connection>> found;
    thread_safety::mutex_lock lock(mutex_);
    for (const auto& [key, weak] : live_) {
        if (auto connection = weak.lock()) found.push_back(std::move(connection));
    }
    return found;
}

websocket_connection::websocket_connection(upgrade_internals internals, ws_message_handler handler,
                                           std::shared_ptr<websocket_connections> registry)
    : internals_(std::move(internals)),
      // Below the HTTP request checks: what comes now is websocket frames, checked here.
      socket_(internals_.m_socket.lowest_layer()),
      write_timer_(socket_.get_executor()),
      close_timer_(socket_.get_executor()),
      handler_(std::move(handler)),
      registry_(std::move(registry)) {
    registry_->opened();
}

websocket_connection::~websocket_connection() {
    registry_->remove(this);
    registry_->destroyed();
}

void websocket_connection::start(const std::shared_ptr<websocket>& handle,
                                 std::string upgrade_answer) {
    handle_ = handle;
    registry_->add(shared_from_this());
    asio::error_code ignored;
    socket_.set_option(asio::socket_base::send_buffer_size(kWebsocketSendBuffer), ignored);
    send_buffer_ = kWebsocketSendBuffer;
    // A message's last piece goes out at once instead of waiting for the acknowledgement of the
    // one before (the stream writes whole messages, never a trickle of small ones).
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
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

void websocket_connection::send(ws::final_frame_flag_t final_flag, ws::opcode_t opcode,
                                restinio::writable_item_t payload,
                                restinio::write_status_cb_t on_written) {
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

void websocket_connection::shutdown() {
    close_reported_ = true;
    send_close(ws::status_code_t::normal_closure);
}

void websocket_connection::kill() {
    close_reported_ = true;
    close_socket();
}

void websocket_connection::go_away() {
    close_reported_ = true;
    send_close(ws::status_code_t::going_away);
}

void websocket_connection::read_more() {
    if (read_pending_ || closed_ || (reading_done_ && !draining_)) return;
    read_pending_ = true;
    socket_.async_read_some(
        asio::buffer(input_.data() + input_size_, input_.size() - input_size_),
        [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
            self->on_read(error, count);
        });
}

void websocket_connection::on_read(const asio::error_code& error, std::size_t count) {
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

std::size_t websocket_connection::consume(const char* data, std::size_t size) {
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

void websocket_connection::act_on(decoded_frame frame) {
    switch (frame.what) {
        case decoded_frame::kind::message:
            if (!close_sent_) {
                deliver(std::make_shared<ws::message_t>(ws::final_frame, frame.opcode,
                                                        std::move(frame.payload)));
            }
            break;
        case decoded_frame::kind::ping:
            if (!close_sent_) {
                auto header =
                    frame_header(ws::final_frame, ws::opcode_t::pong_frame, frame.payload.size());
                enqueue(std::move(header), restinio::writable_item_t{std::move(frame.payload)}, {},
                        false);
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

void websocket_connection::on_peer_close(const std::string& payload) {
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

void websocket_connection::refuse(ws::status_code_t status) {
    console_logger("routes")->warn("Websocket client refused: {}", refusal_reason(status));
    reading_done_ = true;
    report_close(status);
    if (close_sent_) {
        close_socket();
        return;
    }
    send_close(status);
}

void websocket_connection::send_close(ws::status_code_t status) {
    if (close_sent_ || closed_) return;
    close_sent_ = true;
    auto payload = ws::status_code_to_bin(status);
    auto header =
        frame_header(ws::final_frame, ws::opcode_t::connection_close_frame, payload.size());
    enqueue(std::move(header), restinio::writable_item_t{std::move(payload)}, {}, true);
}

void websocket_connection::enqueue(std::string header, restinio::writable_item_t payload,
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

void websocket_connection::write_next() {
    if (!started_ || writing_ || queue_.empty() || closed_) return;
    writing_ = true;
    const auto& item = queue_.front();
    fit_send_buffer(item.size);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(item.header), item.payload.buf()};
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

void websocket_connection::fit_send_buffer(std::size_t frame_size) {
    if (frame_size <= static_cast<std::size_t>(send_buffer_) ||
        send_buffer_ >= kMaxWebsocketSendBuffer) {
        return;
    }
    const int wanted = static_cast<int>(std::min<std::size_t>(frame_size, kMaxWebsocketSendBuffer));
    asio::error_code ignored;
    socket_.set_option(asio::socket_base::send_buffer_size(wanted), ignored);
    send_buffer_ = wanted;
}

void websocket_connection::on_written(const asio::error_code& error) {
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

void websocket_connection::close_socket() {
    if (closed_) return;
    closed_ = true;
    registry_->remove(this);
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

void websocket_connection::fail_later(restinio::write_status_cb_t on_written) {
    if (!on_written) return;
    asio::post(executor(), [on_written = std::move(on_written)] {
        notify(on_written, asio::error::operation_aborted);
    });
}

void websocket_connection::notify(const restinio::write_status_cb_t& on_written,
                                  const asio::error_code& error) {
    if (!on_written) return;
    try {
        on_written(error);
    } catch (const std::exception& failure) {
        console_logger("routes")->error("Websocket write callback failed: {}", failure.what());
    }
}

void websocket_connection::report_close(ws::status_code_t status) {
    if (close_reported_) return;
    close_reported_ = true;
    auto message = std::make_shared<ws::message_t>(
        ws::final_frame, ws::opcode_t::connection_close_frame, ws::status_code_to_bin(status));
    asio::post(executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
        self->deliver(std::move(message));
    });
}

void websocket_connection::deliver(ws_message_handle message) {
    const auto handle = handle_.lock();
    if (!handle || !handler_) return;
    try {
        handler_(handle, std::move(message));
    } catch (const std::exception& failure) {
        console_logger("routes")->error("Websocket message handler failed: {}", failure.what());
    }
}

}  // namespace app
