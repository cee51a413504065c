// The whole cloud road with real processes: the server in cloud mode on the UDP link, anchorsim's
// four UDP anchors, and the stand-in cloud service inside this test: login, buildings, anchor
// set-up, model upload, run, and the positions arriving at the stand-in as form posts (websocket
// option off) or on "/orvane/pos" (on).
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "app/configfile.hpp"
#include "app/orvane/local_frame.hpp"
#include "cloud_standin/cloud_standin.hpp"
#include "server_process.hpp"
#include "simulated_cloud_anchors.hpp"
#include "ws_test_client.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr auto kWait = 60s;
constexpr const char* kEmail = "ada@example.test";
constexpr const char* kPassword = "ada-password";

using e2e::kSimAnchors;
using e2e::published_model;

class CloudRoadTest : public testing::TestWithParam<bool> {
  protected:
    CloudRoadTest() : udp_port_(e2e::free_udp_port()) {
        cloud_.set_admin("main@example.test", "main-password");
        cloud_.add_customer(kEmail, kPassword);
        auto config = app::get_default_config();
        config["use_orvane"] = true;
        config["use_udp"] = true;
        config["use_serial"] = false;
        config["udp_port"] = udp_port_;
        config["use_websocket"] = GetParam();
        config["kivotra_url"] = cloud_.url();
        config["kivotra_service_url"] = cloud_.url();
        e2e::server_options options;
        options.config_json = config.dump();
        options.environment = {{"AOA_KIVOTRA_ADMIN_EMAIL", "main@example.test"},
                               {"AOA_KIVOTRA_ADMIN_PASSWORD", "main-password"}};
        server_.emplace(options);
    }

    json post(const std::string& path, const json& body = json::object()) {
        const auto answer = server_->post_json(path, body.dump());
        EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
        return answer.json();
    }

    std::uint16_t udp_port_;
    cloud_standin::standin cloud_;
    std::optional<e2e::server_process> server_;
};

TEST_P(CloudRoadTest, FromLoginToPositions) {
    // Before any login: no service call at all.
    EXPECT_EQ(server_->get("/api/kivotra/setup").json(),
              (json{{"isLoggedin", false}, {"nbrAnchors", 0}, {"buildings", json::array()}}));
    EXPECT_EQ(post("/api/kivotra/run", {{"id", 1}}),
              (json{{"success", false}, {"message", "Not logged in"}}));
    EXPECT_TRUE(cloud_.recorded().empty());

    EXPECT_EQ(post("/api/kivotra/login", {{"email", kEmail}, {"password", "wrong"}})["success"],
              false);
    EXPECT_EQ(post("/api/kivotra/login", {{"email", kEmail}, {"password", kPassword}}),
              (json{{"success", true}, {"message", "kivotra login succeeded"}}));
    const auto buildings = post("/api/kivotra/buildings");
    ASSERT_TRUE(buildings.is_array());
    ASSERT_EQ(buildings.size(), 1u);
    const json building = buildings[0];
    EXPECT_EQ(building, *cloud_.first_building(kEmail));

    const std::filesystem::path sim_folder = server_->folder() / "anchorsim";
    std::filesystem::create_directories(sim_folder);
    anchorsim_e2e::AnchorsimProcess anchorsim(
        sim_folder, {"UDP", std::to_string(udp_port_), "--host", "127.0.0.1"});
    EXPECT_EQ(post("/api/kivotra/anchors"), (json{{"success", true}, {"nbrAnchors", 4}}));

    const auto uploaded = post("/api/kivotra/uploadbuildingmodel", building);
    EXPECT_EQ(uploaded["success"], true) << uploaded.dump();
    const auto uploads = cloud_.recorded("POST", "/survey/uploadBModelCSV");
    ASSERT_EQ(uploads.size(), 1u);
    const auto text = uploads[0].json()["data"].get<std::string>();
    for (const auto& a : kSimAnchors) {
        std::string upper = a.mac;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(text.find("\n bt," + upper + ","), std::string::npos) << text;
    }

    EXPECT_EQ(post("/api/kivotra/run", building)["message"],
              "No published building model for this building. Please publish before running");
    cloud_.publish_model(building["id"].dump(), published_model());

    std::optional<ws_test::client> socket;
    if (GetParam()) {
        socket.emplace(server_->port(), "/orvane/pos");
        ASSERT_EQ(socket->handshake(kWait).rfind("HTTP/1.1 101", 0), 0u);
    }
    EXPECT_EQ(post("/api/kivotra/run", building),
              (json{{"success", true}, {"message", "Orvane config fetch succeeded"}}));

    // The positions, computed in the building model's frame and reported near the building.
    const auto near_the_building = [&building](const json& report) {
        return report["device"] == "FACE00000001" &&
               std::abs(report["latitude"].get<double>() - cloud_standin::DEFAULT_MARKER_LAT) <
                   0.001 &&
               std::abs(report["longitude"].get<double>() - cloud_standin::DEFAULT_MARKER_LNG) <
                   0.001 &&
               report["floorIndex"] == 0 && report["buildingId"] == building["buildingId"];
    };
    if (!GetParam()) {
        const std::string path = "/service/service-token-1201/device/FACE00000001";
        const bool posted = cloud_.wait_for(
            [&](const auto& requests) {
                for (const auto& r : requests) {
                    if (r.target == path) return true;
                }
                return false;
            },
            kWait);
        ASSERT_TRUE(posted) << server_->output();
        const auto posts = cloud_.recorded("POST", path);
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts[0].header("content-type"), "application/x-www-form-urlencoded");
        EXPECT_FALSE(posts[0].header("authorization"));
        // device=...&latitude=...&longitude=...&floorIndex=0&buildingId=...
        json fields = json::object();
        std::string body = posts[0].body;
        std::size_t start = 0;
        std::vector<std::string> order;
        while (start <= body.size()) {
            const auto end = std::min(body.find('&', start), body.size());
            const auto pair = body.substr(start, end - start);
            const auto eq = pair.find('=');
            order.push_back(pair.substr(0, eq));
            fields[pair.substr(0, eq)] = json::parse(pair.substr(eq + 1), nullptr, false);
            if (fields[pair.substr(0, eq)].is_discarded())
                fields[pair.substr(0, eq)] = pair.substr(eq + 1);
            start = end + 1;
        }
        EXPECT_EQ(order, (std::vector<std::string>{"device", "latitude", "longitude", "floorIndex",
                                                   "buildingId"}));
        EXPECT_TRUE(near_the_building(fields)) << body;
    } else {
        std::optional<ws_test::frame> frame;
        const bool streamed = e2e::wait_until(
            [&] {
                frame = socket->next(200ms);
                return frame.has_value();
            },
            kWait);
        ASSERT_TRUE(streamed && frame) << server_->output();
        EXPECT_EQ(frame->opcode, 1);
        const auto report = json::parse(frame->payload);
        std::vector<std::string> keys;
        const auto ordered = nlohmann::ordered_json::parse(frame->payload);
        for (const auto& [key, value] : ordered.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"device", "latitude", "longitude", "floorIndex",
                                                  "buildingId"}));
        EXPECT_TRUE(near_the_building(report)) << frame->payload;
        EXPECT_TRUE(cloud_.recorded("POST", "/service/").empty());
    }
}

TEST_P(CloudRoadTest, PositionWebsocketClosesAtOnceWithoutTheOption) {
    if (GetParam()) GTEST_SKIP() << "with the option the socket stays open";
    ws_test::client socket(server_->port(), "/orvane/pos");
    ASSERT_EQ(socket.handshake(kWait).rfind("HTTP/1.1 101", 0), 0u);
    const auto frame = socket.next(kWait);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, 8);
    socket.send_close();
    EXPECT_TRUE(socket.closed_within(kWait));
}

INSTANTIATE_TEST_SUITE_P(WebsocketOption, CloudRoadTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "websocket" : "posts"; });

}  // namespace
