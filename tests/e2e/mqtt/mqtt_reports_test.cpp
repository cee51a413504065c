// Report lines in over the broker: anchorsim as a gateway feeds a server that has no UDP or
// serial anchors, whose positions follow the simulated tag as closely as those of a server fed
// over UDP; a second server on the same broker under another site sees none of them; payloads
// that are no report line are counted and ignored.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mqtt_fixture.hpp"
#include "ws_client.hpp"

namespace mqtt_e2e {
namespace {

using nlohmann::json;

constexpr double kPlanSize = 6.0;  // the demo plan's side; report lines carry the unit square
constexpr std::size_t kCompared = 50;

// The median distance between the streamed position and the tag's true position in the report
// line it was last updated from, over kCompared messages of "/ws/angles".
void median_error_against_truth(const e2e::server_process& server, double& median) {
    e2e::ws_client angles(server.port(), "/ws/angles");
    std::vector<double> errors;
    while (errors.size() < kCompared) {
        const auto text = angles.read_text(kGenerous);
        ASSERT_TRUE(text) << server.output();
        const auto streamed = json::parse(*text);
        ASSERT_EQ(streamed.size(), 1u) << *text;
        const auto& p = streamed[0];
        EXPECT_EQ(p["beaconId"], "FACE00000001") << *text;
        const auto& sent =
            p["debug_calculate_coordinates"]["param_debug"]["last_urc_dict"]["debug_parse_df_urc"];
        errors.push_back(
            std::hypot(p["x"].get<double>() - sent["act_x"].get<double>() * kPlanSize,
                       p["y"].get<double>() - sent["act_y"].get<double>() * kPlanSize));
    }
    angles.close();
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    median = errors[errors.size() / 2];
}

// The same simulator road over UDP: the reference the broker road is held to.
void udp_road_median_error(double& median) {
    e2e::server_process server;
    const int udp_port = e2e::free_udp_port();
    const auto link = server.post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump());
    ASSERT_TRUE(link.json().value("success", false)) << link.body;
    anchorsim_e2e::AnchorsimProcess simulator(
        server.folder() / "anchorsim", {"UDP", std::to_string(udp_port), "--host", "127.0.0.1"});
    ASSERT_NO_FATAL_FAILURE(place_demo_anchors(server));
    median_error_against_truth(server, median);
}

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

    double broker_median = 0;
    ASSERT_NO_FATAL_FAILURE(median_error_against_truth(fed, broker_median));
    double udp_median = 0;
    ASSERT_NO_FATAL_FAILURE(udp_road_median_error(udp_median));
    RecordProperty("broker_median_error_m", std::to_string(broker_median));
    RecordProperty("udp_median_error_m", std::to_string(udp_median));
    // Both roads carry the same report lines into the same filters; the margin leaves room for
    // the tag's bounces falling differently into the two samples.
    EXPECT_LE(broker_median, udp_median + 0.3) << "UDP road: " << udp_median << " m";

    e2e::ws_client positions(fed.port(), "/ws/positions");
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
