// The whole server in one process with every thread busy at once: the io thread (HTTP and
// websockets), the link worker, the reading loop and, in cloud mode against the stand-in cloud
// service, the cloud senders, while anchorsim's UDP reports flow and HTTP clients scan, configure,
// clear, switch links and modes, toggle the dump log and open and close "/ws/angles". In local mode
// the positions stream on "/ws/angles" instead. Under ThreadSanitizer a data race ends the program
// with a failure status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../test_support.hpp"
#include "anchorsim_process.hpp"
#include "app/configfile.hpp"
#include "app/orvane/local_frame.hpp"
#include "app/pipeline/reading_loop.hpp"
#include "app/routes/routes.hpp"
#include "app/web_application.hpp"
#include "cloud_standin/cloud_standin.hpp"
#include "df_report/report_writer.hpp"
#include "http_client.hpp"
#include "server_process.hpp"
#include "simulated_cloud_anchors.hpp"
#include "ws_test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr auto kWait = 60s;
constexpr int kRounds = 2;
constexpr const char* kEmail = "ada@example.test";
constexpr const char* kPassword = "ada-password";
constexpr const char* kDevicePath = "/service/service-token-1201/device/";

using e2e::kSimAnchors;

// The same anchors for local mode, scaled to the 6 m demo plan, each facing the square's centre
// (azimuth from the plan's x axis towards its y axis).
struct plan_anchor {
    const char* mac;
    double x, y, azimuth;
};
const plan_anchor kPlanAnchors[] = {{"02:F1:A7:91:01:02", 0, 0, 45},
                                    {"02:F1:A7:92:02:02", 6, 0, 135},
                                    {"02:F1:A7:93:03:02", 0, 6, 315},
                                    {"02:F1:A7:94:04:02", 6, 6, 225}};

enum class positioning { local, cloud };

// Datagrams sent among anchorsim's while the clients run: no report at all, a cut report, bytes
// that are no UTF-8, and a report of a second tag. (A report of an unknown anchor would be listed
// by the scan after the clients, whose anchor count the test checks.)
std::vector<std::string> noise_datagrams() {
    const std::string report = df_report::create_uudf("FACE00000001", 10, 5, "02F1A7910102", "",
                                                      std::nullopt, std::nullopt, 1000);
    return {"", "garbage", report.substr(0, report.size() / 2), "\xff\xfe+UUDF:\x80\r\n",
            df_report::create_uudf("BADC0FFEE001", -120, 60, "02F1A7910102", "", std::nullopt,
                                   std::nullopt, 1000)};
}

// Sends the noise datagrams to 127.0.0.1:port in turn until told to stop.
class udp_noise {
  public:
    explicit udp_noise(std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_DGRAM, 0)), thread_([this, port] { run(port); }) {}
    ~udp_noise() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

  private:
    void run(std::uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        const auto datagrams = noise_datagrams();
        while (!stop_) {
            for (const auto& datagram : datagrams) {
                ::sendto(fd_, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One request of a client's script; method "WS" opens "/ws/angles", waits briefly for a frame
// and closes it again.
struct step {
    const char* method;
    std::string path;
    std::string body;
};

struct client_script {
    const char* name;
    std::vector<step> steps;
};

class AllThreadsTest : public testing::TestWithParam<positioning> {
  protected:
    void SetUp() override {
        cloud_.set_admin("main@example.test", "main-password");
        cloud_.add_customer(kEmail, kPassword);

        // Laid out like an installation, two levels down so the upward search for the user
        // interface stays inside the temporary folder.
        work_ = root_.path() / "run" / "server";
        fs::create_directories(work_);
        fs::copy(fs::path(AOA_SOURCE_DIR) / "floor_plans", work_ / "floor_plans",
                 fs::copy_options::recursive);
        fs::create_directory_symlink(fs::path(AOA_SOURCE_DIR) / "public", work_ / "public");
        auto config = app::get_default_config();
        config["use_orvane"] = GetParam() == positioning::cloud;
        config["use_udp"] = true;
        config["use_serial"] = false;
        config["udp_port"] = udp_port_;
        config["use_websocket"] = false;
        config["kivotra_url"] = cloud_.url();
        config["kivotra_service_url"] = cloud_.url();
        std::ofstream(work_ / "config.json", std::ios::binary) << config.dump();

        // The serial link must find no port at all rather than probe the machine's.
        ::setenv("AOA_SERIAL_PORTS", (root_.path() / "no-such-port*").c_str(), 1);
        ::setenv("AOA_KIVOTRA_ADMIN_EMAIL", "main@example.test", 1);
        ::setenv("AOA_KIVOTRA_ADMIN_PASSWORD", "main-password", 1);
        working_folder_.emplace(work_);

        auto loaded = app::load_config();
        ASSERT_TRUE(loaded);
        web_.emplace(std::move(*loaded), e2e::free_port(), "test-key");
        app::init_routes(*web_);
        std::promise<void> listening;
        auto listening_future = listening.get_future();
        web_->on_listening([&listening] { listening.set_value(); });
        io_thread_ = std::thread([this] { web_->run(); });
        ASSERT_EQ(listening_future.wait_for(kWait), std::future_status::ready);
    }

    void TearDown() override {
        if (web_) {
            app::stop_reading_loop(web_->pipeline());
            web_->stop();
            if (io_thread_.joinable()) io_thread_.join();
            web_.reset();
        }
        working_folder_.reset();
    }

    std::uint16_t port() const { return web_->port(); }

    json post(const std::string& path, const json& body = json::object()) {
        const auto answer = e2e::post_json(port(), path, body.dump());
        EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }

    std::size_t position_posts() const { return cloud_.recorded("POST", kDevicePath).size(); }

    bool wait_for_position_posts(std::size_t more_than) {
        return cloud_.wait_for(
            [more_than](const std::vector<cloud_standin::recorded_request>& requests) {
                std::size_t count = 0;
                for (const auto& r : requests) {
                    if (r.method == "POST" && r.target.rfind(kDevicePath, 0) == 0) ++count;
                }
                return count > more_than;
            },
            kWait);
    }

    // Finds the simulated anchors and places them on the plan (local mode), or starts a cloud run.
    void start_positioning() {
        if (GetParam() == positioning::cloud) {
            start_cloud_run();
            return;
        }
        const auto scan = e2e::get(port(), "/api/rescan");
        ASSERT_EQ(scan.status, 200) << scan.body;
        ASSERT_EQ(json::parse(scan.body)["anchors"].size(), 4u) << scan.body;
        for (const auto& a : kPlanAnchors) {
            const json config = {
                {"x", a.x},       {"y", a.y},        {"z", 0},        {"azimuthAngle", a.azimuth},
                {"tiltAngle", 0}, {"angleMin", -90}, {"angleMax", 90}};
            ASSERT_EQ(post("/api/anchor", {{"mac", a.mac}, {"config", config}})["success"], true);
        }
    }

    // True once positions computed from the reports arrive after this call: new position posts at
    // the stand-in (cloud mode), or a message with a position on a new "/ws/angles" client.
    bool positions_arrive() {
        if (GetParam() == positioning::cloud) return wait_for_position_posts(position_posts());
        ws_test::client socket(port(), "/ws/angles");
        if (socket.handshake(kWait).rfind("HTTP/1.1 101", 0) != 0) return false;
        return e2e::wait_until(
            [&socket] {
                const auto frame = socket.next(200ms);
                if (!frame || frame->opcode != 1) return false;
                const auto positions = json::parse(frame->payload, nullptr, false);
                return positions.is_array() && !positions.empty();
            },
            kWait);
    }

    // Logs in, places the simulated anchors around the building's marker and starts the run.
    void start_cloud_run() {
        ASSERT_EQ(
            post("/api/kivotra/login", {{"email", kEmail}, {"password", kPassword}})["success"],
            true);
        const auto buildings = post("/api/kivotra/buildings");
        ASSERT_TRUE(buildings.is_array() && buildings.size() == 1) << buildings.dump();
        building_ = buildings[0];
        ASSERT_EQ(post("/api/kivotra/anchors")["nbrAnchors"], 4);
        ASSERT_EQ(post("/api/kivotra/uploadbuildingmodel", building_)["success"], true);

        const json model = e2e::published_model();
        cloud_.publish_model(building_["id"].dump(), model);
        ASSERT_EQ(post("/api/kivotra/run", building_)["success"], true);
    }

    // Runs `script` kRounds times and notes every server error and every request left unanswered.
    // Refusals are fine: a configure may meet an anchor list just cleared by another client.
    void run_script(const client_script& script) {
        for (int round = 0; round < kRounds; ++round) {
            for (const auto& s : script.steps) {
                const std::string where = std::string(script.name) + " " + s.method + " " + s.path;
                try {
                    if (std::string(s.method) == "WS") {
                        ws_test::client socket(port(), s.path);
                        if (socket.handshake(kWait).rfind("HTTP/1.1 101", 0) != 0) {
                            note(where + ": no upgrade");
                            continue;
                        }
                        socket.next(300ms);
                        socket.send_close();
                        continue;
                    }
                    e2e::http_request request{s.method, s.path, s.body, {}};
                    if (!s.body.empty()) request.headers = {"Content-Type: application/json"};
                    const auto answer = e2e::send(port(), request);
                    if (answer.status >= 500) {
                        note(where + ": " + std::to_string(answer.status) + " " + answer.body);
                    }
                } catch (const std::exception& error) {
                    note(where + ": " + error.what());
                }
            }
        }
    }

    void note(const std::string& failure) {
        std::lock_guard lock(failures_mutex_);
        failures_.push_back(failure);
    }

    test_support::TempDir root_;
    fs::path work_;
    const std::uint16_t udp_port_ = e2e::free_udp_port();
    cloud_standin::standin cloud_;
    std::optional<app_test::working_folder> working_folder_;
    std::optional<app::web_application> web_;
    std::thread io_thread_;
    json building_;
    // A browser tab that stays connected while the server stops.
    std::optional<ws_test::client> open_tab_;
    std::mutex failures_mutex_;
    std::vector<std::string> failures_;
};

TEST_P(AllThreadsTest, EveryThreadBusyAtOnce) {
    const fs::path sim_folder = root_.path() / "anchorsim";
    anchorsim_e2e::AnchorsimProcess anchorsim(
        sim_folder, {"UDP", std::to_string(udp_port_), "--host", "127.0.0.1"});
    start_positioning();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(positions_arrive()) << "no positions before the clients";

    const auto mode_body = [](bool other) {
        const bool cloud = (GetParam() == positioning::cloud) != other;
        return json{{"ui", cloud ? "orvane" : "local"}}.dump();
    };
    const std::string udp_body = json{{"port", std::to_string(udp_port_)}}.dump();
    const std::string anchor_body = json{
        {"mac", "02:F1:A7:91:01:02"},
        {"config",
         {{"x", 1.5},
          {"y", 2.5},
          {"z", 2.0},
          {"azimuthAngle", 45},
          {"tiltAngle", 0},
          {"angleMin", -90},
          {"angleMax", 90}}}}.dump();
    const std::vector<client_script> scripts = {
        {"links",
         {{"POST", "/api/useuart", "{}"}, {"POST", "/api/udp", udp_body}, {"GET", "/api/udp", ""}}},
        {"anchors",
         {{"GET", "/api/rescan", ""},
          {"POST", "/api/anchor", anchor_body},
          {"GET", "/api/anchors", ""},
          {"GET", "/api/configure", ""},
          {"GET", "/api/clear", ""}}},
        {"logging",
         {{"POST", "/api/logging", R"({"logging": true})"},
          {"GET", "/api/logging", ""},
          {"POST", "/api/logging", R"({"logging": false})"}}},
        {"websocket", {{"WS", "/ws/angles", ""}, {"GET", "/time", ""}}},
        {"cloud", {{"GET", "/api/kivotra/setup", ""}, {"GET", "/time", ""}}},
        // The health figures, read while the reading loop and the handlers change what they show.
        {"health", {{"GET", "/api/status", ""}, {"GET", "/metrics", ""}}},
        // Into the other mode and back, so that each round ends in the mode of the case.
        {"mode",
         {{"POST", "/api/ui", mode_body(true)},
          {"GET", "/api/floorplan_size", ""},
          {"POST", "/api/ui", mode_body(false)}}},
    };
    std::optional<udp_noise> noise(std::in_place, udp_port_);
    std::vector<std::thread> clients;
    for (const auto& script : scripts) {
        clients.emplace_back([this, &script] { run_script(script); });
    }
    for (auto& client : clients) client.join();
    noise.reset();
    EXPECT_TRUE(failures_.empty()) << testing::PrintToString(failures_);

    // Back on the UDP link with the anchors found and placed again, positions flow once more.
    post("/api/udp", json{{"port", std::to_string(udp_port_)}});
    start_positioning();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(positions_arrive()) << "no positions after the clients";

    // The server then stops with a client still connected, as at an interrupt with the UI open.
    open_tab_.emplace(port(), "/ws/angles");
    EXPECT_EQ(open_tab_->handshake(kWait).rfind("HTTP/1.1 101", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Mode, AllThreadsTest,
                         testing::Values(positioning::local, positioning::cloud),
                         [](const auto& info) {
                             return info.param == positioning::cloud ? "cloud" : "local";
                         });

}  // namespace
