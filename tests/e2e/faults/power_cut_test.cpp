// Power cuts: the server killed (SIGKILL) at random moments of a burst of configuration writes,
// "config.json" through the settings endpoints and "anchor_config.txt" through "/api/anchor",
// then started again on the same folder. Each time both files must hold one whole state that was
// written (never a mixture, never empty), and the next start must read the real files, whatever
// temporary files the cut left behind.
//
// AOA_FAULTS_POWER_CUTS sets the number of cuts (default 30).
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <test_support/socat_pair.hpp>
#include <test_support/temp_dir.hpp>

#include "fault_support.hpp"
#include "server_process.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kAnchorId = "02F1A7C10001";

int power_cuts() {
    const char* text = std::getenv("AOA_FAULTS_POWER_CUTS");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 30;
}

// Every state the files may hold: the configuration objects and the anchor configurations that
// the server was asked to write, each whole key change counted (a two-key setting passes
// through the state with only its first key set).
struct written_states {
    std::mutex mutex;
    std::vector<json> configs;
    std::vector<json> anchor_configs{json(nullptr)};

    void add_config(const json& config) {
        std::lock_guard lock(mutex);
        configs.push_back(config);
    }
    void add_anchor_config(const json& config) {
        std::lock_guard lock(mutex);
        anchor_configs.push_back(config);
    }
    template <typename T>
    static bool holds(const std::vector<T>& states, const json& value) {
        return std::find(states.begin(), states.end(), value) != states.end();
    }
};

// Sends configuration writes one after another until stopped or the server is gone, and
// counts the answered ones. Each state is recorded before its request is sent.
class write_burst {
  public:
    write_burst(std::uint16_t port, json config, written_states& states, unsigned seed)
        : thread_([this, port, config = std::move(config), &states, seed]() mutable {
              run(port, std::move(config), states, seed);
          }) {}
    ~write_burst() {
        stop_ = true;
        thread_.join();
    }
    int answered() const { return answered_; }

  private:
    void run(std::uint16_t port, json config, written_states& states, unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; !stop_; ++i) {
            try {
                switch (i % 3) {
                    case 0: {
                        const bool logging = !config["logging"].get<bool>();
                        config["logging"] = logging;
                        states.add_config(config);
                        e2e::post_json(port, "/api/logging", json{{"logging", logging}}.dump());
                        break;
                    }
                    case 1: {
                        // Sizes within 5 % of each other, so the half-written state passes the
                        // aspect check at the next start as well.
                        const double size = 6.0 + 0.05 * static_cast<double>(random() % 5);
                        config["floor_plan_size_x"] = size;
                        states.add_config(config);
                        config["floor_plan_size_y"] = size;
                        states.add_config(config);
                        e2e::post_json(
                            port, "/api/floorplan_size",
                            json{{"floor_plan_size_x", size}, {"floor_plan_size_y", size}}.dump());
                        break;
                    }
                    default: {
                        const json anchor = {{"x", 0.01 * static_cast<double>(random() % 500)},
                                             {"y", 1.5},
                                             {"z", 2.0},
                                             {"azimuthAngle", static_cast<int>(random() % 360)},
                                             {"tiltAngle", 0},
                                             {"angleMin", -90},
                                             {"angleMax", 90},
                                             {"note", std::string(200 + random() % 800, 'n')}};
                        states.add_anchor_config(anchor);
                        e2e::post_json(
                            port, "/api/anchor",
                            json{{"mac", faults::mac_text(kAnchorId)}, {"config", anchor}}.dump());
                        break;
                    }
                }
                ++answered_;
            } catch (const std::exception&) {
                return;  // the server is gone
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

class PowerCut : public ::testing::Test {
  protected:
    test_support::TempDir dir;
};

TEST_F(PowerCut, FilesHoldOneWholeWrittenStateAfterEveryCut) {
    test_support::SocatPair pair(dir.path(), "ttyAnchor0");
    faults::streaming_anchor device(pair.b(), kAnchorId);
    e2e::server_options options;
    options.config_json = e2e::serial_link_config().dump();
    options.environment = {{"AOA_SERIAL_PORTS", (dir.path() / "ttyAnchor*a").string()}};
    e2e::server_process server(options);
    const fs::path config_file = server.folder() / "config.json";
    const fs::path anchor_file = server.folder() / "anchor_config.txt";
    written_states states;
    states.add_config(json::parse(faults::read_file(config_file).value()));

    std::mt19937 random(20261224);
    const int cuts = power_cuts();
    int most_temp_files = 0;
    for (int cut = 0; cut < cuts; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        if (cut > 0) server.start_again();

        // The start read the real files: the settings it serves are the file's.
        const json config = json::parse(faults::read_file(config_file).value());
        EXPECT_EQ(server.get("/api/logging").json()["logging"], config["logging"]);
        const auto size = server.get("/api/floorplan_size").json();
        EXPECT_EQ(size["floor_plan_size_x"], config["floor_plan_size_x"]) << size.dump();
        auto anchors = server.get("/api/anchors").json()["anchors"];
        if (anchors.empty()) {
            server.get("/api/rescan");
            anchors = server.get("/api/anchors").json()["anchors"];
        } else if (const auto saved = faults::read_file(anchor_file)) {
            EXPECT_EQ(anchors[0]["config"], json::parse(*saved)[0][2]);
        }
        ASSERT_EQ(anchors.size(), 1u) << anchors.dump();

        {
            write_burst burst(server.port(), config, states, random());
            const int answered_before_cut = 1 + static_cast<int>(random() % 12);
            ASSERT_TRUE(
                e2e::wait_until([&] { return burst.answered() >= answered_before_cut; }, 20000ms));
            // Into the next request, which is on its way by now.
            const auto spin = std::chrono::microseconds(random() % 3000);
            const auto until = std::chrono::steady_clock::now() + spin;
            while (std::chrono::steady_clock::now() < until) {
            }
            server.send_signal(SIGKILL);
            ASSERT_TRUE(server.wait_for_exit());
        }

        const auto config_text = faults::read_file(config_file);
        ASSERT_TRUE(config_text) << "config.json is gone";
        const json written = json::parse(*config_text, nullptr, false);
        ASSERT_FALSE(written.is_discarded()) << "config.json is not whole: " << *config_text;
        EXPECT_TRUE(written_states::holds(states.configs, written)) << written.dump();
        if (const auto anchor_text = faults::read_file(anchor_file)) {
            const json triples = json::parse(*anchor_text, nullptr, false);
            ASSERT_FALSE(triples.is_discarded()) << "anchor_config.txt is not whole";
            ASSERT_EQ(triples.size(), 1u) << *anchor_text;
            EXPECT_EQ(triples[0][1], faults::mac_text(kAnchorId));
            EXPECT_TRUE(written_states::holds(states.anchor_configs, triples[0][2]))
                << triples.dump();
        }
        // What a cut leaves are temporary files; each write clears its file's earlier ones.
        int temp_files = 0;
        for (const auto& entry : fs::directory_iterator(server.folder())) {
            if (entry.path().filename().string().rfind(".", 0) == 0) ++temp_files;
        }
        EXPECT_LE(temp_files, 2) << "temporary files pile up";
        most_temp_files = std::max(most_temp_files, temp_files);
    }
    server.start_again();
    EXPECT_TRUE(server.answers()) << server.log();
    RecordProperty("power_cuts", cuts);
    RecordProperty("most_temporary_files_after_a_cut", most_temp_files);
}

}  // namespace
