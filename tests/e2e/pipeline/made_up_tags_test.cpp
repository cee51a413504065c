// Reports of made-up tags cannot stall the position stream: while anchorsim's tag moves, a second
// sender floods the UDP port with reports of 20,000 made-up tag ids from the known anchors, and
// the real tag's streamed positions stay fresh and the messages keep coming.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <df_report/millis.hpp>
#include <df_report/report_writer.hpp>

#include "anchorsim_process.hpp"
#include "instrumented_build.hpp"
#include "loopback_socket.hpp"
#include "server_process.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using anchorsim_e2e::kDemoPlanAnchors;
using nlohmann::json;

constexpr int kMadeUpTags = 20000;
// Each made-up id is reported twice by one of the known anchors (the second report makes a median
// and runs a pass), so none of them is ever complete. 2,000 datagrams per second is a few per
// cent of what one core of the server handles at a handful of tags, far below two cores. A
// sanitizer build's server is many times slower and shares the machine with other tests: there
// each id is reported once (it still fills the anchors' tag tables) at 1,000 per second.
constexpr int kReportsPerTag = e2e::kInstrumentedBuild ? 1 : 2;
constexpr int kDatagramsPerSecond = e2e::kInstrumentedBuild ? 1000 : 2000;
constexpr int kBurst = 40;  // datagrams per 10 ms

std::string bare(const char* mac) {
    std::string id;
    for (const char* c = mac; *c != '\0'; ++c) {
        if (*c != ':') id += *c;
    }
    return id;
}

// Sends the made-up reports at a steady rate; `done` once all are sent.
void flood(int udp_port, std::atomic<bool>& done, std::atomic<bool>& stop) {
    const int fd = e2e::connect_loopback(static_cast<std::uint16_t>(udp_port), SOCK_DGRAM);
    const auto gap =
        std::chrono::nanoseconds(std::chrono::seconds(1)) * kBurst / kDatagramsPerSecond;
    auto next = std::chrono::steady_clock::now();
    int sent = 0;
    for (int round = 0; round < kReportsPerTag && !stop; ++round) {
        for (int tag = 0; tag < kMadeUpTags && !stop; ++tag) {
            char id[13];
            std::snprintf(id, sizeof id, "DEAD%08X", static_cast<unsigned>(tag));
            const auto& anchor = kDemoPlanAnchors[tag % 4];
            const std::string line =
                df_report::create_uudf(id, tag % 61 - 30, 0, bare(anchor.mac), "", std::nullopt,
                                       std::nullopt, df_report::now_ms());
            (void)::send(fd, line.data(), line.size(), 0);
            if (++sent % kBurst == 0) {
                next += gap;
                std::this_thread::sleep_until(next);
            }
        }
    }
    ::close(fd);
    done = true;
}

TEST(MadeUpTags, DoNotStallTheRealTagsPositions) {
    if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
    e2e::server_process server;
    const int udp_port = e2e::free_udp_port();
    const auto link = server.post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump());
    ASSERT_EQ(link.status, 200) << link.body;

    anchorsim_e2e::AnchorsimProcess simulator(
        server.folder() / "anchorsim", {"UDP", std::to_string(udp_port), "--host", "127.0.0.1"});
    const auto scan = server.get("/api/rescan");
    ASSERT_EQ(scan.status, 200) << scan.body;
    ASSERT_EQ(scan.json()["anchors"].size(), 4u) << scan.body;
    for (const auto& a : kDemoPlanAnchors) {
        const auto answer = server.post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    e2e::ws_client client(server.port(), "/ws/angles");
    // The age of the real tag's newest report when a message arrives, or -1 without its record.
    // The simulator stamps its reports with the same machine's wall clock.
    const auto report_age_ms = [](const json& positions) -> std::int64_t {
        for (const auto& p : positions) {
            if (p["beaconId"] != "FACE00000001") continue;
            const auto& sent = p["debug_calculate_coordinates"]["param_debug"]["last_urc_dict"]
                                ["debug_parse_df_urc"]["timestamp_sent_utc_ms"];
            return df_report::now_ms() - sent.get<std::int64_t>();
        }
        return -1;
    };
    for (;;) {
        const auto text = client.read_text(30s);
        ASSERT_TRUE(text) << "no positions streamed; server output:\n" << server.output();
        if (report_age_ms(json::parse(*text)) >= 0) break;
    }

    std::atomic<bool> done{false}, stop{false};
    std::thread sender(flood, udp_port, std::ref(done), std::ref(stop));
    struct joiner {
        std::thread& thread;
        std::atomic<bool>& stop;
        ~joiner() {
            stop = true;
            thread.join();
        }
    } join_sender{sender, stop};

    // Messages during the whole flood and a few after it; each must show a recent report of the
    // real tag. A stalled reading loop shows as old reports, a stalled stream as no messages.
    int messages = 0, after = 0;
    std::int64_t oldest = 0;
    while (!done || after < 10) {
        if (done) ++after;
        const auto text = client.read_text(20s);
        ASSERT_TRUE(text) << "the stream stopped after " << messages << " messages";
        ++messages;
        const std::int64_t age = report_age_ms(json::parse(*text));
        ASSERT_GE(age, 0) << "the real tag left the stream: " << text->substr(0, 400);
        oldest = std::max(oldest, age);
        EXPECT_LT(age, 1000) << "message " << messages;
    }
    RecordProperty("messages", std::to_string(messages));
    RecordProperty("oldest_report_ms", std::to_string(oldest));
}

}  // namespace
