#include "http/websocket_frames.hpp"

#include <algorithm>

#include "utf8.hpp"

namespace app {
namespace {

bool is_control(ws::opcode_t opcode) {
    return static_cast<std::uint8_t>(opcode) >= 0x8;
}

bool is_known_opcode(std::uint8_t opcode) {
    return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
}

// The status codes a close frame may carry: the defined ones that may go on the wire, and those
// for libraries and applications (3000-4999).
bool is_sendable_close_status(unsigned code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
           (code >= 3000 && code <= 4999);
}

}  // namespace

std::string frame_header(ws::final_frame_flag_t final_flag, ws::opcode_t opcode,
                         std::size_t length) {
    std::string header;
    const bool final = final_flag == ws::final_frame;
    header.push_back(static_cast<char>((final ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode)));
    if (length < 126) {
        header.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        header.push_back(static_cast<char>(126));
        for (int shift = 8; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
    } else {
        header.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            header.push_back(
                static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xFF));
        }
    }
    return header;
}

std::optional<ws::status_code_t> close_payload_flaw(std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    if (payload.size() == 1) return ws::status_code_t::protocol_error;
    const unsigned code =
        (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
    if (!is_sendable_close_status(code)) return ws::status_code_t::protocol_error;
    if (!is_valid_utf8(payload.substr(2))) return ws::status_code_t::invalid_message_data;
    return std::nullopt;
}

std::optional<decoded_frame> frame_decoder::next(const char* data, std::size_t size,
                                                 std::size_t& used) {
    used = 0;
    if (refused_) {
        used = size;
        return std::nullopt;
    }
    for (;;) {
        if (!frame_) {
            std::size_t header_size = 0;
            ws::status_code_t refusal = ws::status_code_t::protocol_error;
            const auto status = read_header(data + used, size - used, header_size, refusal);
            if (status == header_status::incomplete) return std::nullopt;
            if (status == header_status::refused) {
                refused_ = true;
                used = size;
                decoded_frame refused;
                refused.what = decoded_frame::kind::refused;
                refused.status = refusal;
                return refused;
            }
            used += header_size;
        }
        auto& frame = *frame_;
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(frame.length - received_, size - used));
        if (is_control(frame.opcode) || !skipping_) {
            std::string& target = is_control(frame.opcode) ? control_ : message_;
            for (std::size_t i = 0; i < take; ++i) {
                target.push_back(static_cast<char>(static_cast<unsigned char>(data[used + i]) ^
                                                   frame.mask[(received_ + i) % 4]));
            }
        }
        used += take;
        received_ += take;
        if (received_ < frame.length) return std::nullopt;
        if (auto decoded = complete_frame()) return decoded;
    }
}

frame_decoder::header_status frame_decoder::read_header(const char* data, std::size_t size,
                                                        std::size_t& header_size,
                                                        ws::status_code_t& refusal) {
    if (size < 2) return header_status::incomplete;
    const auto byte = [data](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    const bool masked = (byte(1) & 0x80) != 0;
    const unsigned short_length = byte(1) & 0x7F;
    const std::size_t extra = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
    header_size = 2 + extra + (masked ? 4 : 0);
    if (size < header_size) return header_status::incomplete;

    header_fields frame;
    frame.final = (byte(0) & 0x80) != 0;
    const std::uint8_t opcode = byte(0) & 0x0F;
    frame.opcode = static_cast<ws::opcode_t>(opcode);
    frame.length = short_length;
    if (extra > 0) {
        frame.length = 0;
        for (std::size_t i = 0; i < extra; ++i) frame.length = (frame.length << 8) | byte(2 + i);
    }
    if (masked) {
        for (std::size_t i = 0; i < 4; ++i) frame.mask[i] = byte(2 + extra + i);
    }

    // Every check comes before anything of the payload is kept.
    bool refused = false;
    if ((byte(0) & 0x70) != 0 || !is_known_opcode(opcode) || !masked) {
        refused = true;
    } else if (is_control(frame.opcode)) {
        refused = !frame.final || frame.length > kMaxControlPayload;
    } else if ((frame.opcode == ws::opcode_t::continuation_frame) != in_message_) {
        refused = true;
    } else if (frame.length > max_message_size_ - message_.size()) {
        refusal = ws::status_code_t::too_big_message;
        return header_status::refused;
    }
    if (refused) {
        refusal = ws::status_code_t::protocol_error;
        return header_status::refused;
    }
    if (!is_control(frame.opcode)) {
        if (!in_message_) message_opcode_ = frame.opcode;
        in_message_ = !frame.final;
    }
    frame_ = frame;
    received_ = 0;
    return header_status::accepted;
}

std::optional<decoded_frame> frame_decoder::complete_frame() {
    const auto frame = *frame_;
    frame_.reset();
    std::optional<decoded_frame> decoded;
    switch (frame.opcode) {
        case ws::opcode_t::continuation_frame:
        case ws::opcode_t::text_frame:
        case ws::opcode_t::binary_frame:
            if (!frame.final) break;
            if (!skipping_) {
                decoded.emplace();
                if (message_opcode_ == ws::opcode_t::text_frame && !is_valid_utf8(message_)) {
                    refused_ = true;
                    decoded->what = decoded_frame::kind::refused;
                    decoded->status = ws::status_code_t::invalid_message_data;
                } else {
                    decoded->what = decoded_frame::kind::message;
                    decoded->opcode = message_opcode_;
                    decoded->payload = std::move(message_);
                }
            }
            message_.clear();
            break;
        case ws::opcode_t::ping_frame:
            decoded.emplace();
            decoded->what = decoded_frame::kind::ping;
            decoded->payload = std::move(control_);
            break;
        case ws::opcode_t::connection_close_frame:
            decoded.emplace();
            decoded->what = decoded_frame::kind::close;
            decoded->payload = std::move(control_);
            break;
        default:
            break;
    }
    control_.clear();
    return decoded;
}

}  // namespace app
