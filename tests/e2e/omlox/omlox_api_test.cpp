// The hub API of a real server fed by the simulator: the demo tag's location in the plan frame,
// then in WGS84 once the floor plan's zone has ground control points; every answer, errors too,
// against the project's schemas; the other-site check on "/v2".
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "omlox/schema_check.hpp"
#include "omlox/standin_hub.hpp"
#include "server_process.hpp"
#include "simulated_site.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using omlox_test::schema_complaint;

constexpr const char* kPlanZone = "8d6f1a2e-0b7c-4c55-9a3e-5f1d2c3b4a01";

ordered_json json_of(const e2e::http_response& answer) {
    return ordered_json::parse(answer.body, nullptr, false);
}

e2e::http_response send(const e2e::server_process& server, const std::string& method,
                        const std::string& path, const std::string& body = {},
                        std::vector<std::string> headers = {}) {
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    return server.send({method, path, body, std::move(headers)});
}

TEST(OmloxApi, LocationsOfTheDemoTagInThePlanAndInWgs84) {
    if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
    e2e::server_process server;
    const auto site = e2e::start_simulated_site(server);
    // A client of the hub's websocket is a stream client: direction finding goes on for it.
    e2e::ws_client socket(server.port(), "/v2/ws/socket");
    const auto next = [&socket] {
        const auto text = socket.read_text(30s);
        return text ? ordered_json::parse(*text, nullptr, false) : ordered_json();
    };

    ordered_json locations;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            locations = json_of(send(server, "GET", "/v2/providers/locations"));
            return locations.is_array() && !locations.empty();
        },
        60s))
        << server.log();
    EXPECT_EQ(schema_complaint("location", locations, true), "");
    const auto& first = locations.front();
    EXPECT_EQ(first["provider_id"], "FACE00000001");
    EXPECT_EQ(first["source"], kPlanZone);
    EXPECT_EQ(first["crs"], "local");
    const double x = first["position"]["coordinates"][0];
    EXPECT_GT(x, -1.0);
    EXPECT_LT(x, 7.0);

    const auto providers = json_of(send(server, "GET", "/v2/providers"));
    EXPECT_EQ(schema_complaint("id_list", providers), "");
    EXPECT_NE(std::find(providers.begin(), providers.end(), "FACE00000001"), providers.end());
    const auto one = send(server, "GET", "/v2/providers/FACE00000001/location");
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(schema_complaint("location", json_of(one)), "");

    // Without ground control points there is no WGS84 form: the hub's Error object says so.
    const auto refused = send(server, "GET", "/v2/providers/locations?crs=EPSG:4326");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(schema_complaint("error", json_of(refused)), "") << refused.body;

    // The demo plan's corners surveyed: 6 m east and 6 m north of a point in Freiburg.
    const ordered_json zone{
        {"name", "demo plan"},
        {"floor", 0},
        {"ground_control_points", ordered_json::parse(R"([[7.815694, 48.130216], [0, 0],
                                                    [7.8157743, 48.130216], [6, 0],
                                                    [7.815694, 48.1302700], [0, 6]])")}};
    const auto changed = send(server, "PUT", std::string("/v2/zones/") + kPlanZone, zone.dump());
    ASSERT_EQ(changed.status, 204) << changed.body;
    const auto stored = json_of(send(server, "GET", std::string("/v2/zones/") + kPlanZone));
    EXPECT_EQ(schema_complaint("zone", stored), "");
    EXPECT_LT(stored.value("ground_control_residual", 1.0), 0.01);

    const auto wgs84 = json_of(send(server, "GET", "/v2/providers/locations?crs=EPSG:4326"));
    ASSERT_TRUE(wgs84.is_array() && !wgs84.empty()) << wgs84.dump();
    EXPECT_EQ(schema_complaint("location", wgs84, true), "");
    const double longitude = wgs84.front()["position"]["coordinates"][0];
    const double latitude = wgs84.front()["position"]["coordinates"][1];
    EXPECT_NEAR(longitude, 7.8157, 0.0002);
    EXPECT_NEAR(latitude, 48.13024, 0.0001);

    const auto transform =
        send(server, "PUT", std::string("/v2/zones/") + kPlanZone + "/transform",
             R"({"position": {"type": "Point", "coordinates": [6, 6]}, "crs": "local"})");
    ASSERT_EQ(transform.status, 200) << transform.body;
    EXPECT_EQ(schema_complaint("simple_transform", json_of(transform)), "");
    EXPECT_NEAR(json_of(transform)["position"]["coordinates"][0].get<double>(), 7.8157743, 2e-7);
    EXPECT_NEAR(json_of(transform)["position"]["coordinates"][1].get<double>(), 48.13027, 2e-7);

    // A trackable of the demo tag has its location.
    const auto created = send(server, "POST", "/v2/trackables",
                              R"({"name": "cart", "location_providers": ["FACE00000001"]})");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(schema_complaint("trackable", json_of(created)), "");
    const std::string trackable = json_of(created)["id"];
    const auto located = send(server, "GET", "/v2/trackables/" + trackable + "/location");
    EXPECT_EQ(located.status, 200) << located.body;
    EXPECT_EQ(schema_complaint("location", json_of(located)), "");

    // The websocket: one subscription in the plan's metres, one in WGS84, and the refusals.
    struct exchange {
        std::string sent;
        const char* event;
        int code;
    };
    const exchange exchanges[] = {
        {R"({"event": "subscribe", "topic": "location_updates"})", "subscribed", 0},
        {R"({"event": "subscribe", "topic": "location_updates", "params": {"crs": "EPSG:4326"}})",
         "subscribed", 0},
        {R"({"event": "subscribe", "topic": "weather"})", "error", 10001},
        {R"({"event": "subscribe", "topic": "location_updates", "params": {"crs": "EPSG:3857"}})",
         "error", 10005},
        {R"({"event": "dance"})", "error", 10000},
        {R"({"event": "unsubscribe", "subscription_id": 77})", "error", 10003},
        {"not json", "error", 10005},
    };
    for (const auto& e : exchanges) {
        socket.send_text(e.sent);
        // Location messages may come between: the answer is the first message of another kind.
        ordered_json answer;
        do {
            answer = next();
        } while (answer.is_object() && answer["event"] == "message");
        EXPECT_EQ(schema_complaint("websocket_message", answer), "") << e.sent;
        EXPECT_EQ(answer.value("event", ""), e.event) << e.sent << ": " << answer.dump();
        if (e.code != 0) {
            EXPECT_EQ(answer.value("code", 0), e.code) << e.sent;
        }
    }
    std::set<int> seen;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            const auto message = next();
            EXPECT_EQ(schema_complaint("websocket_message", message), "") << message.dump();
            if (message.value("event", "") != "message" || message["payload"].empty()) return false;
            const auto& location = message["payload"][0];
            EXPECT_EQ(location["provider_id"], "FACE00000001");
            EXPECT_EQ(location["crs"], message["subscription_id"] == 1 ? "local" : "EPSG:4326");
            seen.insert(message["subscription_id"].get<int>());
            return seen.size() == 2;
        },
        60s));
    socket.send_text(R"({"event": "unsubscribe", "subscription_id": 2})");
    ordered_json unsubscribed;
    do {
        unsubscribed = next();
    } while (unsubscribed.is_object() && unsubscribed["event"] == "message");
    EXPECT_EQ(unsubscribed.value("event", ""), "unsubscribed") << unsubscribed.dump();

    // The GeoJSON form of the demo tag's locations, the trackable's motions, and a filter that
    // lets nothing through (its subscription sends nothing).
    const std::string other_topics[] = {
        R"({"event": "subscribe", "topic": "location_updates:geojson",
            "params": {"provider_id": "FACE00000001", "crs": "EPSG:4326"}})",
        R"({"event": "subscribe", "topic": "trackable_motions", "params": {"id": ")" + trackable +
            R"("}})",
        R"({"event": "subscribe", "topic": "location_updates", "params": {"provider_id": "NOBODY"}})",
    };
    std::map<std::string, std::string> topic_of_id;
    for (const auto& sent : other_topics) {
        socket.send_text(sent);
        ordered_json answer;
        do {
            answer = next();
        } while (answer.is_object() && answer["event"] == "message");
        ASSERT_EQ(answer.value("event", ""), "subscribed") << sent << ": " << answer.dump();
        topic_of_id[std::to_string(answer["subscription_id"].get<int>())] = answer["topic"];
    }
    std::set<std::string> topics_seen;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            const auto message = next();
            if (message.value("event", "") != "message") return false;
            const auto id = std::to_string(message["subscription_id"].get<int>());
            if (!topic_of_id.count(id)) return false;
            EXPECT_EQ(schema_complaint("websocket_message", message), "") << message.dump();
            EXPECT_NE(topic_of_id[id], "location_updates") << "the filter let " << message.dump();
            if (message["topic"] == "location_updates:geojson") {
                const auto& features = message["payload"][0]["features"];
                EXPECT_EQ(features[0]["properties"]["provider_id"], "FACE00000001");
                EXPECT_EQ(features[0]["properties"]["crs"], "EPSG:4326");
            } else if (message["topic"] == "trackable_motions") {
                EXPECT_EQ(message["payload"][0]["id"], trackable);
            }
            topics_seen.insert(message["topic"]);
            return topics_seen.size() == 2;
        },
        60s));

    // Fence events: a fence around the whole plan is entered; moved far away, it is left.
    socket.send_text(R"({"event": "subscribe", "topic": "fence_events:geojson"})");
    socket.send_text(R"({"event": "subscribe", "topic": "fence_events"})");
    ordered_json subscribed;
    do {
        subscribed = next();
    } while (subscribed.is_object() && subscribed["event"] == "message");
    ASSERT_EQ(subscribed.value("topic", ""), "fence_events:geojson") << subscribed.dump();
    do {
        subscribed = next();
    } while (subscribed.is_object() && subscribed["event"] == "message");
    ASSERT_EQ(subscribed.value("topic", ""), "fence_events") << subscribed.dump();
    const int fence_subscription = subscribed["subscription_id"];
    std::vector<std::string> geojson_event_types;
    const auto fence_body = [](int from, int to) {
        return ordered_json{
            {"name", "around"},
            {"crs", "local"},
            {"zone_id", kPlanZone},
            {"region",
             {{"type", "Polygon"},
              {"coordinates", {{{from, from}, {to, from}, {to, to}, {from, to}, {from, from}}}}}}}
            .dump();
    };
    const auto around = send(server, "POST", "/v2/fences", fence_body(-10, 20));
    ASSERT_EQ(around.status, 201) << around.body;
    const std::string around_id = json_of(around)["id"];
    const auto next_fence_event = [&] {
        ordered_json event;
        e2e::wait_until(
            [&] {
                const auto message = next();
                if (message.value("topic", "") == "fence_events:geojson") {
                    EXPECT_EQ(schema_complaint("websocket_message", message), "") << message.dump();
                    for (const auto& feature : message["payload"][0]["features"]) {
                        geojson_event_types.push_back(feature["properties"]["event_type"]);
                    }
                }
                if (message.value("topic", "") != "fence_events") return !message.is_object();
                EXPECT_EQ(schema_complaint("websocket_message", message), "") << message.dump();
                EXPECT_EQ(message["subscription_id"], fence_subscription);
                event = message["payload"][0];
                return true;
            },
            60s);
        return event;
    };
    const auto entry = next_fence_event();
    EXPECT_EQ(entry.value("event_type", ""), "region_entry") << entry.dump();
    EXPECT_EQ(entry.value("fence_id", ""), around_id);
    EXPECT_EQ(entry.value("provider_id", ""), "FACE00000001");
    ASSERT_EQ(send(server, "PUT", "/v2/fences/" + around_id, fence_body(100, 110)).status, 204);
    const auto exit = next_fence_event();
    EXPECT_EQ(exit.value("event_type", ""), "region_exit") << exit.dump();
    EXPECT_EQ(exit.value("entry_time", ""), entry.value("entry_time", "x"));
    // The GeoJSON subscription, made first, saw each event no later than the plain one.
    EXPECT_EQ(geojson_event_types, (std::vector<std::string>{"region_entry", "region_exit"}));
    ASSERT_EQ(send(server, "DELETE", "/v2/fences/" + around_id).status, 204);

    // A fence in the plan's metres, kept and listed.
    const auto fence =
        send(server, "POST", "/v2/fences",
             std::string(R"({"name": "left half", "crs": "local", "zone_id": ")") + kPlanZone +
                 R"(", "region": {"type": "Polygon", "coordinates":
                                   [[[0, 0], [3, 0], [3, 6], [0, 6], [0, 0]]]}})");
    ASSERT_EQ(fence.status, 201) << fence.body;
    const auto fences = json_of(send(server, "GET", "/v2/fences/summary"));
    EXPECT_EQ(schema_complaint("fence", fences, true), "");
    EXPECT_EQ(fences.size(), 1u);
}

TEST(OmloxApi, FailuresAnswerTheErrorObject) {
    e2e::server_process server;
    struct failure_case {
        const char* method;
        std::string path;
        const char* body;
        std::vector<std::string> headers;
        long status;
        const char* message_part;
    };
    const failure_case cases[] = {
        {"GET", "/v2/zones/no-such-zone", "", {}, 404, "zone no-such-zone was not found"},
        {"GET", "/v2/providers/NOBODY/location", "", {}, 404, "provider NOBODY"},
        {"GET", "/v2/providers/locations?crs=EPSG:3857", "", {}, 400, "\"local\" or \"EPSG:4326\""},
        {"POST", "/v2/zones", "not json", {}, 400, "not valid JSON"},
        {"POST",
         "/v2/zones",
         R"({"ground_control_points": [[7.8, 48.1], [0, 0]]})",
         {},
         400,
         "at least 3"},
        {"PUT", "/v2/trackables/no-such-trackable", R"({"name": "x"})", {}, 404, "not found"},
        {"DELETE", std::string("/v2/zones/") + kPlanZone, "", {}, 400, "cannot be deleted"},
        {"POST", "/v2/trackables", R"({"name": "x"})", {"Sec-Fetch-Site: cross-site"}, 403, ""},
        {"POST", "/v2/zones", R"({"name": "x"})", {"Origin: http://elsewhere.example"}, 403, ""},
        {"PUT",
         "/v2/providers/GPS1/location",
         R"({"position": {"type": "Point", "coordinates": [1, 2]}, "source": "yard",
             "provider_id": "GPS2"})",
         {},
         400,
         "differs"},
        {"PUT", "/v2/providers/locations", R"({"position": 1})", {}, 400, "array"},
        {"PUT",
         "/v2/providers/locations",
         R"([{"source": "yard", "provider_id": "GPS1"}])",
         {},
         400,
         "GeoJSON Point"},
        {"DELETE", "/v2/providers/GPS1/location", "", {}, 404, "GPS1"},
    };
    for (const auto& c : cases) {
        const auto answer = send(server, c.method, c.path, c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << ": " << answer.body;
        EXPECT_EQ(schema_complaint("error", json_of(answer)), "") << c.method << " " << c.path;
        EXPECT_EQ(json_of(answer).value("code", 0), c.status) << c.path;
        EXPECT_NE(json_of(answer).value("message", "").find(c.message_part), std::string::npos)
            << c.method << " " << c.path << ": " << answer.body;
    }
    // Nothing was stored by the refusals.
    EXPECT_EQ(json_of(send(server, "GET", "/v2/zones")).size(), 1u);
    EXPECT_EQ(json_of(send(server, "GET", "/v2/trackables")).size(), 0u);
    EXPECT_EQ(json_of(send(server, "GET", "/v2/providers/locations")).size(), 0u);

    // Another system's locations are kept as its own and listed in their frame.
    const auto put = send(server, "PUT", "/v2/providers/locations", R"([
        {"position": {"type": "Point", "coordinates": [7.8157, 48.1302]}, "source": "gps",
         "provider_type": "gps", "provider_id": "GPS1", "crs": "EPSG:4326"},
        {"position": {"type": "Point", "coordinates": [1, 2, 0]}, "source": "yard",
         "provider_id": "UWB7", "timestamp_generated": "2027-01-04T03:00:00.000Z"}])");
    EXPECT_EQ(put.status, 204) << put.body;
    const auto local = json_of(send(server, "GET", "/v2/providers/locations"));
    ASSERT_EQ(local.size(), 1u) << local.dump();
    EXPECT_EQ(local[0]["provider_id"], "UWB7");
    EXPECT_EQ(local[0]["source"], "yard");
    EXPECT_EQ(schema_complaint("location", local, true), "");
    const auto gps = json_of(send(server, "GET", "/v2/providers/GPS1/location"));
    EXPECT_EQ(schema_complaint("location", gps), "");
    EXPECT_EQ(gps["crs"], "EPSG:4326");
    EXPECT_EQ(send(server, "DELETE", "/v2/providers/GPS1/location").status, 204);
    EXPECT_EQ(send(server, "GET", "/v2/providers/GPS1/location").status, 404);

    // A zone of /api/zones is a fence of /v2/fences too; it changes through /api/zones only.
    const auto zone = send(server, "POST", "/api/zones",
                           R"({"name": "dock", "polygon": [[0, 0], [3, 0], [3, 3]]})");
    ASSERT_EQ(zone.status, 201) << zone.body;
    const auto zones_before = send(server, "GET", "/api/zones").body;
    const auto fences = json_of(send(server, "GET", "/v2/fences/summary"));
    ASSERT_EQ(fences.size(), 1u) << fences.dump();
    EXPECT_EQ(schema_complaint("fence", fences, true), "");
    EXPECT_EQ(fences[0]["name"], "dock");
    EXPECT_EQ(fences[0]["foreign_id"], std::to_string(json_of(zone)["id"].get<int>()));
    const std::string fence_id = fences[0]["id"];
    EXPECT_EQ(json_of(send(server, "GET", "/v2/fences")), ordered_json::array({fence_id}));
    EXPECT_EQ(json_of(send(server, "GET", "/v2/fences/" + fence_id)), fences[0]);
    for (const char* method : {"PUT", "DELETE"}) {
        const auto refused = send(server, method, "/v2/fences/" + fence_id, R"({"name": "x"})");
        EXPECT_EQ(refused.status, 400) << method;
        EXPECT_EQ(schema_complaint("error", json_of(refused)), "");
        EXPECT_NE(refused.body.find("/api/zones"), std::string::npos) << refused.body;
    }
    EXPECT_EQ(send(server, "GET", "/api/zones").body, zones_before);
}

// Provider mode: with no client connected the server keeps solving and pushes the demo tag's
// locations to a stand-in hub, with the token of the environment; a hub error is retried, and
// the status shows both. The token appears nowhere in the log.
TEST(OmloxApi, ProviderModePushesToTheHubAndRetriesItsErrors) {
    if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
    omlox_test::standin_hub hub({500, 204});
    auto config = e2e::serial_link_config();
    config["omlox"] = {{"hub_url", hub.url()}, {"provider_id_prefix", "hall-"}, {"push", true}};
    e2e::server_options options;
    options.config_json = config.dump();
    const std::string token = "e2e-hub-token-5d1c";
    options.environment["AOA_OMLOX_TOKEN"] = token;
    e2e::server_process server(options);
    const auto site = e2e::start_simulated_site(server);

    const auto requests = hub.wait_for(2, 90s);
    ASSERT_GE(requests.size(), 2u) << server.log();
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.path, "/v2/providers/locations");
        EXPECT_EQ(request.authorization, "Bearer " + token);
    }
    const auto batch = ordered_json::parse(requests[1].body, nullptr, false);
    ASSERT_TRUE(batch.is_array()) << requests[1].body;
    ASSERT_FALSE(batch.empty());
    EXPECT_EQ(schema_complaint("location", batch, true), "");
    EXPECT_EQ(batch[0]["provider_id"], "hall-FACE00000001");
    // The first request met the hub's error and was sent again.
    EXPECT_EQ(requests[1].body, requests[0].body);

    ordered_json push;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            push = json_of(server.get("/api/status"))["omlox_push"];
            return push.value("pushed", 0) > 0;
        },
        60s))
        << push.dump();
    EXPECT_TRUE(push["enabled"].get<bool>());
    EXPECT_GE(push["failures"].get<int>(), 1);
    EXPECT_EQ(push["last_error"], "the hub answered 500");
    EXPECT_NE(server.get("/metrics").body.find("aoa_omlox_push_locations_total"),
              std::string::npos);
    EXPECT_EQ(server.log().find(token), std::string::npos);
}

}  // namespace
