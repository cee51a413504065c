// The websocket frame codec alone: the decoder's reports for client frames fed whole and a byte at
// a time, its refusals (before any payload is kept), skipping after our close, the server's frame
// headers and the close payload checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/websocket_frames.hpp"

namespace {

using app::decoded_frame;
using app::ws::opcode_t;
using app::ws::status_code_t;
using kind = decoded_frame::kind;

constexpr std::size_t kLimit = 64;

struct client_frame {
    client_frame(std::uint8_t opcode, std::string payload, bool final = true, bool masked = true,
                 std::uint8_t reserved = 0,
                 std::optional<std::uint64_t> declared_length = std::nullopt)
        : opcode(opcode),
          payload(std::move(payload)),
          final(final),
          masked(masked),
          reserved(reserved),
          declared_length(declared_length) {}
    std::uint8_t opcode;
    std::string payload;
    bool final;
    bool masked;
    std::uint8_t reserved;
    std::optional<std::uint64_t> declared_length;  // instead of the payload's size
};

std::string encode(const client_frame& frame) {
    const std::uint64_t length = frame.declared_length.value_or(frame.payload.size());
    std::string bytes;
    bytes.push_back(static_cast<char>((frame.final ? 0x80 : 0) | frame.reserved | frame.opcode));
    const char mask_bit = frame.masked ? static_cast<char>(0x80) : 0;
    if (length < 126) {
        bytes.push_back(static_cast<char>(mask_bit | static_cast<char>(length)));
    } else if (length <= 0xFFFF) {
        bytes.push_back(static_cast<char>(mask_bit | 126));
        for (int shift = 8; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>(length >> shift));
    } else {
        bytes.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>(length >> shift));
    }
    const std::string mask = "\x37\xfa\x21\x3d";
    if (frame.masked) bytes += mask;
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
        bytes.push_back(frame.masked ? static_cast<char>(frame.payload[i] ^ mask[i % 4])
                                     : frame.payload[i]);
    }
    return bytes;
}

struct expected {
    expected(kind what, std::string payload, opcode_t opcode = opcode_t::text_frame,
             status_code_t status = status_code_t::protocol_error)
        : what(what), payload(std::move(payload)), opcode(opcode), status(status) {}
    kind what;
    std::string payload;
    opcode_t opcode;
    status_code_t status;
};

// Feeds `stream` in reads of `read_size` bytes, keeping what the decoder leaves as the connection
// does, until a close or a refusal.
std::vector<decoded_frame> decode(const std::string& stream, std::size_t read_size,
                                  bool skip_data = false) {
    app::frame_decoder decoder(kLimit);
    if (skip_data) decoder.skip_data_frames();
    std::vector<decoded_frame> frames;
    std::string pending;
    for (std::size_t offset = 0; offset < stream.size(); offset += read_size) {
        pending += stream.substr(offset, read_size);
        std::size_t used = 0;
        for (;;) {
            std::size_t taken = 0;
            auto frame = decoder.next(pending.data() + used, pending.size() - used, taken);
            used += taken;
            if (!frame) break;
            frames.push_back(std::move(*frame));
            if (frames.back().what == kind::close || frames.back().what == kind::refused) {
                return frames;
            }
        }
        pending.erase(0, used);
    }
    return frames;
}

struct decoder_case {
    const char* name;
    std::vector<client_frame> frames;
    std::vector<expected> reports;
};

const std::string kNotUtf8 = "\xc0\xaf";

const decoder_case kDecoderCases[] = {
    {"text", {{0x1, "hello"}}, {{kind::message, "hello"}}},
    {"binary with a 16-bit length",
     {{0x2, std::string(60, 'b')}, {0x2, ""}},
     {{kind::message, std::string(60, 'b'), opcode_t::binary_frame},
      {kind::message, "", opcode_t::binary_frame}}},
    {"fragments joined around a ping",
     {{0x1, "frag", false}, {0x9, "are you there"}, {0x0, "ment"}},
     {{kind::ping, "are you there", opcode_t::text_frame}, {kind::message, "fragment"}}},
    {"a pong is not reported", {{0xA, "x"}, {0x1, "next"}}, {{kind::message, "next"}}},
    {"close ends the reading",
     {{0x8, std::string("\x03\xe8", 2) + "bye"}, {0x1, "after"}},
     {{kind::close, std::string("\x03\xe8", 2) + "bye"}}},
    {"unmasked frame", {{0x1, "plain", true, false}}, {{kind::refused, ""}}},
    {"reserved bit", {{0x1, "x", true, true, 0x40}}, {{kind::refused, ""}}},
    {"unknown opcode", {{0x3, "x"}}, {{kind::refused, ""}}},
    {"continuation without a start", {{0x0, "orphan"}}, {{kind::refused, ""}}},
    {"new message inside a fragmented one", {{0x1, "a", false}, {0x1, "b"}}, {{kind::refused, ""}}},
    {"fragmented ping", {{0x9, "p", false}}, {{kind::refused, ""}}},
    {"ping over 125 bytes", {{0x9, std::string(126, 'p')}}, {{kind::refused, ""}}},
    {"declared length far over the limit, no payload sent",
     {{0x2, "", true, true, 0, std::uint64_t{1} << 40}},
     {{kind::refused, "", opcode_t::text_frame, status_code_t::too_big_message}}},
    {"fragments together over the limit",
     {{0x1, std::string(40, 'a'), false}, {0x0, std::string(30, 'a')}},
     {{kind::refused, "", opcode_t::text_frame, status_code_t::too_big_message}}},
    {"text that is no UTF-8",
     {{0x1, "ok"}, {0x1, kNotUtf8}},
     {{kind::message, "ok"},
      {kind::refused, "", opcode_t::text_frame, status_code_t::invalid_message_data}}},
    {"binary may hold any bytes",
     {{0x2, kNotUtf8}},
     {{kind::message, kNotUtf8, opcode_t::binary_frame}}},
};

TEST(FrameDecoder, ReportsTheSameFramesWholeAndAByteAtATime) {
    for (const auto& c : kDecoderCases) {
        std::string stream;
        for (const auto& frame : c.frames) stream += encode(frame);
        for (const std::size_t read_size : {stream.size(), std::size_t{1}, std::size_t{5}}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read_size));
            const auto reports = decode(stream, read_size);
            ASSERT_EQ(reports.size(), c.reports.size());
            for (std::size_t i = 0; i < reports.size(); ++i) {
                EXPECT_EQ(reports[i].what, c.reports[i].what) << i;
                if (reports[i].what == kind::refused) {
                    EXPECT_EQ(reports[i].status, c.reports[i].status) << i;
                    continue;
                }
                EXPECT_EQ(reports[i].payload, c.reports[i].payload) << i;
                if (reports[i].what == kind::message) {
                    EXPECT_EQ(reports[i].opcode, c.reports[i].opcode) << i;
                }
            }
        }
    }
}

TEST(FrameDecoder, TakesNothingMoreAfterARefusal) {
    app::frame_decoder decoder(kLimit);
    const std::string stream = encode({0x1, "x", true, false}) + encode({0x1, "later"});
    std::size_t used = 0;
    const auto refused = decoder.next(stream.data(), stream.size(), used);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->what, kind::refused);
    EXPECT_EQ(used, stream.size());
    const std::string more = encode({0x1, "more"});
    EXPECT_FALSE(decoder.next(more.data(), more.size(), used));
    EXPECT_EQ(used, more.size());
}

TEST(FrameDecoder, SkipsDataFramesButNotControlFramesAfterOurClose) {
    const std::string stream = encode({0x1, std::string(40, 'a')}) + encode({0x1, kNotUtf8}) +
                               encode({0x9, "p"}) + encode({0x8, ""});
    const auto reports = decode(stream, 3, /*skip_data=*/true);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].what, kind::ping);
    EXPECT_EQ(reports[1].what, kind::close);
}

TEST(FrameHeader, UsesTheShortestLengthForm) {
    struct header_case {
        std::size_t length;
        std::string bytes;
    };
    const header_case cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::frame_header(app::ws::final_frame, opcode_t::text_frame, c.length), c.bytes)
            << c.length;
    }
    EXPECT_EQ(app::frame_header(app::ws::not_final_frame, opcode_t::binary_frame, 1), "\x02\x01");
}

TEST(ClosePayload, AcceptsSendableStatusesWithUtf8Reasons) {
    struct close_case {
        std::string payload;
        std::optional<status_code_t> flaw;
    };
    const close_case cases[] = {
        {"", std::nullopt},
        {std::string("\x03\xe8", 2), std::nullopt},
        {std::string("\x0f\xa0", 2) + "app", std::nullopt},  // 4000
        {"\x03", status_code_t::protocol_error},
        {std::string("\x03\xed", 2), status_code_t::protocol_error},  // 1005 is never sent
        {std::string("\x03\xe8", 2) + kNotUtf8, status_code_t::invalid_message_data},
    };
    for (const auto& c : cases) EXPECT_EQ(app::close_payload_flaw(c.payload), c.flaw);
}

}  // namespace
