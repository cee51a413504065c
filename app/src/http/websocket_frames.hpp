#pragma once
// The websocket frame codec: the headers of the frames the server sends, and the decoder of what a
// client sends. The decoder checks every frame header (reserved bits, opcode, mask, control frame
// rules, fragmentation order, the message size limit) before it keeps any payload, so a client's
// declared length never makes room by itself. No sockets and no timers: the connection moves the
// bytes and acts on what the decoder reports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// message.hpp uses std::shared_ptr and restinio's string_view_t without including them.
#include <restinio/string_view.hpp>
#include <restinio/websocket/message.hpp>

namespace app {

namespace ws = restinio::websocket::basic;

// The largest payload of a control frame (ping, pong, close).
inline constexpr std::size_t kMaxControlPayload = 125;

// The header of an unmasked frame of `length` payload bytes, as a server sends it.
std::string frame_header(ws::final_frame_flag_t final_flag, ws::opcode_t opcode,
                         std::size_t length);

// What is wrong with the payload of a client's close frame: nothing, a protocol error (a lone
// byte, or a status no endpoint may send) or a reason that is no UTF-8.
std::optional<ws::status_code_t> close_payload_flaw(std::string_view payload);

// One thing a client's frames said.
struct decoded_frame {
    enum class kind {
        message,  // a complete data message (its fragments joined): opcode and payload
        ping,     // payload: what the pong echoes
        close,    // payload: the close frame's payload, not yet checked (see close_payload_flaw)
        refused,  // the frames break the protocol or the size limit: status says how
    };
    kind what = kind::message;
    ws::opcode_t opcode = ws::opcode_t::text_frame;
    std::string payload;
    ws::status_code_t status = ws::status_code_t::protocol_error;
};

class frame_decoder {
  public:
    // `max_message_size`: the most payload bytes one data message (all its fragments) may have.
    explicit frame_decoder(std::size_t max_message_size) : max_message_size_(max_message_size) {}

    // Decodes from `data` until one frame completes with something to report or the bytes run
    // out; `used` says how many bytes it took. What it leaves is the start of a frame header, to
    // be passed again with the bytes that follow. After a refusal it takes everything and reports
    // nothing more.
    std::optional<decoded_frame> next(const char* data, std::size_t size, std::size_t& used);

    // From now on data frames are skipped unread and complete messages are not reported (the
    // server has sent its close frame); control frames are still decoded.
    void skip_data_frames() noexcept { skipping_ = true; }

  private:
    struct header_fields {
        bool final = false;
        ws::opcode_t opcode = ws::opcode_t::continuation_frame;
        std::uint64_t length = 0;
        std::array<unsigned char, 4> mask{};
    };
    enum class header_status { incomplete, accepted, refused };

    header_status read_header(const char* data, std::size_t size, std::size_t& header_size,
                              ws::status_code_t& refusal);
    std::optional<decoded_frame> complete_frame();

    const std::size_t max_message_size_;
    std::optional<header_fields> frame_;
    std::uint64_t received_ = 0;  // payload bytes of frame_ so far
    bool in_message_ = false;     // a fragmented message is being received
    ws::opcode_t message_opcode_ = ws::opcode_t::text_frame;
    std::string message_;  // at most max_message_size_
    std::string control_;  // at most kMaxControlPayload
    bool skipping_ = false;
    bool refused_ = false;
};

}  // namespace app
