// Report lines in over the broker: anchorsim as a gateway feeds a server that has no UDP or
// serial anchors; a second server on the same broker under another site sees none of them;
// payloads that are no report line are counted and ignored.
#include <string>
#include <vector>

#include "mqtt_fixture.hpp"
#include "ws_client.hpp"

namespace mqtt_e2e {
namespace {

using nlohmann::json;

TEST(MqttReports, AGatewayFeedsTheServerOfItsSiteOnly) {
    if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
    broker_process broker;
    e2e::server_process fed;
    e2e::server_process other;
    set_mqtt(
        fed,
        {{"enabled", true}, {"url", broker.url()}, {"site", "east"}, {"subscribe_reports", true}});
    set_mqtt(
        other,
        {{"enabled", true}, {"url", broker.url()}, {"site", "west"}, {"subscribe_reports", true}});
    ASSERT_TRUE(wait_for_state(fed, "connected"));
    ASSERT_TRUE(wait_for_state(other, "connected"));
    anchorsim_e2e::AnchorsimProcess gateway(fed.folder() / "anchorsim",
                                            {"UDP", "--mqtt", broker.url(), "--site", "east"});
    ASSERT_TRUE(e2e::wait_until(
        [&] { return connection(fed)["reports"]["received"].get<std::uint64_t>() > 0; }, kGenerous))
        << gateway.err();
    place_demo_anchors(fed);

    e2e::ws_client positions(fed.port(), "/ws/positions");
    for (int message = 0; message < 10; ++message) {
        const auto text = positions.read_text(kGenerous);
        ASSERT_TRUE(text) << fed.output();
        const auto record = json::parse(*text)[0];
        EXPECT_EQ(record["anchors"], 4);
        // The simulated tag stays inside the demo plan.
        EXPECT_GT(record["x"].get<double>(), -0.5);
        EXPECT_LT(record["x"].get<double>(), 6.5);
        EXPECT_GT(record["y"].get<double>(), -0.5);
        EXPECT_LT(record["y"].get<double>(), 6.5);
    }
    EXPECT_EQ(subscribe(broker.port(), "aoa/east/positions/+", 1, 30s).size(), 1u);
    EXPECT_EQ(connection(other)["reports"]["received"], 0);
    EXPECT_TRUE(subscribe(broker.port(), "aoa/west/positions/+", 1, 2s).empty());

    const auto before = connection(fed)["reports"]["malformed"].get<std::uint64_t>();
    for (const char* payload : {"garbage", "+UUDF:", "+UUDF:FACE00000001,-42,x,0,-17,37"}) {
        publish(broker.port(), "aoa/east/reports/02F1A7910102", payload);
    }
    ASSERT_TRUE(e2e::wait_until(
        [&] { return connection(fed)["reports"]["malformed"].get<std::uint64_t>() >= before + 3; },
        kGenerous))
        << connection(fed).dump();
    ASSERT_TRUE(positions.read_text(kGenerous)) << "positioning stopped after malformed reports";
    positions.close();
}

}  // namespace
}  // namespace mqtt_e2e
