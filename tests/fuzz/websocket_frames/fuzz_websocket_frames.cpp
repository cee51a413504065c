// Feeds arbitrary bytes as what a websocket client sends to the frame decoder: once whole and once
// in reads of the size the first byte gives, keeping what the decoder leaves for the next read as
// the connection does. Both must report the same frames; a message over the limit, a control
// payload over 125 bytes, a text that is no UTF-8, anything after a refusal or a close, or more
// left over than one frame header is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/websocket_frames.hpp"
#include "utf8.hpp"

namespace {

// Small, so that inputs of a few kilobytes reach the limit.
constexpr std::size_t kMaxMessage = 1024;
// The largest frame header: 2 bytes, 8 of length, 4 of mask.
constexpr std::size_t kMaxHeader = 14;

void check(bool condition) {
    if (!condition) std::abort();
}

bool same(const app::decoded_frame& a, const app::decoded_frame& b) {
    return a.what == b.what && a.opcode == b.opcode && a.payload == b.payload &&
           a.status == b.status;
}

bool ends_reading(const app::decoded_frame& frame) {
    return frame.what == app::decoded_frame::kind::close ||
           frame.what == app::decoded_frame::kind::refused;
}

void check_frame(const app::decoded_frame& frame) {
    switch (frame.what) {
        case app::decoded_frame::kind::message:
            check(frame.payload.size() <= kMaxMessage);
            check(frame.opcode == app::ws::opcode_t::text_frame ||
                  frame.opcode == app::ws::opcode_t::binary_frame);
            if (frame.opcode == app::ws::opcode_t::text_frame) {
                check(app::is_valid_utf8(frame.payload));
            }
            break;
        case app::decoded_frame::kind::ping:
        case app::decoded_frame::kind::close:
            check(frame.payload.size() <= app::kMaxControlPayload);
            break;
        case app::decoded_frame::kind::refused:
            break;
    }
}

// Decodes `stream` in reads of `read_size` bytes (0: all at once), as a connection would, until
// the client's close or a refusal ends the reading.
std::vector<app::decoded_frame> decode(std::string_view stream, std::size_t read_size) {
    std::vector<app::decoded_frame> frames;
    app::frame_decoder decoder(kMaxMessage);
    std::string pending;
    std::size_t offset = 0;
    while (offset < stream.size()) {
        const std::size_t count =
            read_size == 0 ? stream.size() - offset : std::min(read_size, stream.size() - offset);
        pending.append(stream.substr(offset, count));
        offset += count;
        std::size_t used = 0;
        for (;;) {
            std::size_t taken = 0;
            auto frame = decoder.next(pending.data() + used, pending.size() - used, taken);
            check(taken <= pending.size() - used);
            used += taken;
            if (!frame) break;
            check_frame(*frame);
            frames.push_back(std::move(*frame));
            if (ends_reading(frames.back())) return frames;
        }
        pending.erase(0, used);
        check(pending.size() < kMaxHeader);
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t read_size = data[0] % 32 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto whole = decode(stream, 0);
    const auto in_reads = decode(stream, read_size);
    check(whole.size() == in_reads.size());
    for (std::size_t i = 0; i < whole.size(); ++i) check(same(whole[i], in_reads[i]));
    return 0;
}
