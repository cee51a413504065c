// "/orvane/pos" in one process: a web application with the cloud module's websocket on a free
// loopback port, reports queued straight into the module.
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "app/orvane/cloud_client.hpp"
#include "app/orvane/cloud_routes.hpp"
#include "app/web_application.hpp"
#include "server_process.hpp"
#include "ws_test_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace app::orvane;

constexpr auto kWait = 20s;

class PositionWebsocketTest : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        app_test::write_text(folder_.path() / "index.html", "<html></html>");
        app::appconfig config;
        config.static_folder = folder_.path().string();
        web_.emplace(std::move(config), e2e::free_port(), "test-key");
        cloud_settings settings;
        settings.use_websocket = GetParam();
        client_ = std::make_shared<cloud_client>(settings, figures_);
        register_position_websocket(*web_, client_);

        std::promise<void> listening;
        auto listening_future = listening.get_future();
        web_->on_listening([&listening] { listening.set_value(); });
        io_thread_ = std::thread([this] { web_->run(); });
        ASSERT_EQ(listening_future.wait_for(kWait), std::future_status::ready);
    }

    void TearDown() override {
        web_->stop();
        io_thread_.join();
        web_.reset();
    }

    // What a run's report would queue.
    void queue_report(const std::string& device, double latitude) {
        client_->pos_eng_started = true;
        client_->tasks().put({"unused",
                              {{"device", device},
                               {"latitude", latitude},
                               {"longitude", 11.5},
                               {"floorIndex", 0},
                               {"buildingId", 120001}}});
    }

    app_test::temp_folder folder_;
    std::optional<app::web_application> web_;
    app::health_figures figures_;
    std::shared_ptr<cloud_client> client_;
    std::thread io_thread_;
};

TEST_P(PositionWebsocketTest, StreamsReportsOnlyWithTheWebsocketOption) {
    ws_test::client socket(web_->port(), "/orvane/pos");
    ASSERT_EQ(socket.handshake(kWait).rfind("HTTP/1.1 101", 0), 0u);
    if (!GetParam()) {
        // Closed at once: a close frame, never a message; the connection ends after our reply.
        queue_report("FACE00000001", 57.25);
        const auto frame = socket.next(kWait);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->opcode, 8);
        socket.send_close();
        EXPECT_TRUE(socket.closed_within(kWait));
        return;
    }
    for (const double latitude : {57.25, 57.5}) {
        // Each report after the previous one arrived, so none replaces another.
        queue_report("FACE00000001", latitude);
        const auto frame = socket.next(kWait);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->opcode, 1);
        EXPECT_EQ(frame->payload, nlohmann::ordered_json({{"device", "FACE00000001"},
                                                          {"latitude", latitude},
                                                          {"longitude", 11.5},
                                                          {"floorIndex", 0},
                                                          {"buildingId", 120001}})
                                      .dump());
    }
    socket.send_close();
    ASSERT_TRUE(e2e::wait_until([this] { return !client_->pos_eng_started; }, kWait));
}

TEST_P(PositionWebsocketTest, ConnectingDropsAReportThatWaited) {
    if (!GetParam()) GTEST_SKIP() << "only the websocket option streams";
    queue_report("FACE00000009", 50.0);
    ws_test::client socket(web_->port(), "/orvane/pos");
    ASSERT_EQ(socket.handshake(kWait).rfind("HTTP/1.1 101", 0), 0u);
    // The connect emptied the queue: a fresh report is the first message.
    queue_report("FACE00000001", 57.25);
    const auto frame = socket.next(kWait);
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->payload.find("FACE00000001"), std::string::npos) << frame->payload;
}

INSTANTIATE_TEST_SUITE_P(WebsocketOption, PositionWebsocketTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

}  // namespace
