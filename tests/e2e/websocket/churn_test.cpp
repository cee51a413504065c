// Many clients connecting and leaving at random, in every way a client can leave, while a few
// stay: no crash, the ones that stay keep receiving, and every connection is given back once all
// have left. AOA_WS_CHURN_SECONDS sets how long the churn runs (default 5 s).
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "raw_socket.hpp"
#include "streaming_server.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kChurningClients = 50;
constexpr int kStayingClients = 3;

std::chrono::seconds churn_duration() {
    const char* text = std::getenv("AOA_WS_CHURN_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 5);
}

// A client of the churn: a well-behaved one, or a raw socket that leaves without a word.
struct churning_client {
    std::unique_ptr<e2e::ws_client> polite;
    std::unique_ptr<ws_e2e::raw_socket> rude;
};

enum class leaving { close_frame, close_frame_and_answer, read_then_vanish, vanish };

class staying_client {
  public:
    explicit staying_client(std::uint16_t port) : client_(port, "/ws/angles") {}
    void start() {
        since_ = std::chrono::steady_clock::now();
        reader_ = std::thread([this] {
            while (!stop_) {
                if (client_.read_text(1s)) ++received_;
            }
        });
    }
    // Stops reading; the messages received per second while reading.
    double stop() {
        stop_ = true;
        reader_.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - since_;
        return received_ / took.count();
    }
    e2e::ws_client& client() { return client_; }

  private:
    e2e::ws_client client_;
    std::thread reader_;
    std::chrono::steady_clock::time_point since_;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
};

TEST(Churn, ClientsComeAndGoWithoutCrashOrLeak) {
    ws_e2e::streaming_server streaming;
    auto& server = streaming.server();
    const auto port = streaming.port();
    const auto before = ws_e2e::memory_of(streaming.pid());

    std::vector<std::unique_ptr<staying_client>> staying;
    for (int i = 0; i < kStayingClients; ++i) {
        staying.push_back(std::make_unique<staying_client>(port));
        ASSERT_TRUE(ws_e2e::receives(staying.back()->client(), 2)) << server.output();
        staying.back()->start();
    }

    std::mt19937 random(12345);
    std::vector<churning_client> churning(kChurningClients);
    int connects = 0;
    const auto end = std::chrono::steady_clock::now() + churn_duration();
    while (std::chrono::steady_clock::now() < end) {
        auto& slot = churning[random() % churning.size()];
        if (!slot.polite && !slot.rude) {
            if (random() % 2 == 0) {
                slot.polite = std::make_unique<e2e::ws_client>(port, "/ws/angles");
            } else {
                slot.rude = std::make_unique<ws_e2e::raw_socket>(port);
                // Some stop half-way through the handshake.
                if (random() % 4 == 0) {
                    slot.rude->send(ws_e2e::upgrade_request(port, "/ws/angles").substr(0, 40));
                } else {
                    ASSERT_TRUE(slot.rude->upgrade(port, "/ws/angles"));
                }
            }
            ++connects;
        } else if (slot.polite) {
            switch (static_cast<leaving>(random() % 4)) {
                case leaving::close_frame:
                    slot.polite->close();
                    break;
                case leaving::close_frame_and_answer:
                    slot.polite->close();
                    while (const auto frame = slot.polite->read_frame(5s)) {
                        if (frame->opcode == 8) break;
                    }
                    break;
                case leaving::read_then_vanish:
                    slot.polite->read_text(1s);
                    break;
                case leaving::vanish:
                    break;
            }
            slot.polite.reset();
        } else {
            slot.rude.reset();
        }
        // A pace that a 2-core machine keeps up with.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 4));
    }
    churning.clear();

    for (auto& client : staying) {
        const double rate = client->stop();
        EXPECT_GT(rate, 0);
        ws_e2e::report_figure("staying_client_messages_per_s", std::to_string(rate));
        EXPECT_TRUE(ws_e2e::receives(client->client(), 3)) << server.log();
    }
    ws_e2e::report_figure("churn_connects", std::to_string(connects));
    const auto after = ws_e2e::memory_of(streaming.pid());
    ws_e2e::report_figure("rss_before_mib", std::to_string(before.resident / ws_e2e::kMiB));
    ws_e2e::report_figure("rss_after_mib", std::to_string(after.resident / ws_e2e::kMiB));
    EXPECT_LT(after.peak, before.resident + ws_e2e::kMemoryBound);
    EXPECT_GE(ws_e2e::connection_count(streaming.pid(), port), std::size_t{kStayingClients});
    for (auto& client : staying) client->client().close();
    staying.clear();

    EXPECT_TRUE(
        e2e::wait_until([&] { return ws_e2e::connection_count(streaming.pid(), port) == 0; }, 30s))
        << ws_e2e::connection_count(streaming.pid(), port) << " connections left";
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(server.answers());
}

}  // namespace
