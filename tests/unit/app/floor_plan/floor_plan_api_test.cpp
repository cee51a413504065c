// The floor-plan API in one process, where the anchor list can be set by hand: which anchors
// GET "/api/configure" answers with, and the out-of-range anchors of the size answers.
#include <stdlib.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/configfile.hpp"
#include "app/logging.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/routes/anchor_routes.hpp"
#include "app/routes/routes.hpp"
#include "app/web_application.hpp"
#include "http_client.hpp"
#include "server_process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

constexpr const char* kMacs[] = {"02:F1:A7:0A:0B:01", "02:F1:A7:0A:0B:02", "02:F1:A7:0A:0B:03",
                                 "02:F1:A7:0A:0B:04", "02:F1:A7:0A:0B:05"};

ordered_json placed_at(double x, double y) {
    return {{"x", x}, {"y", y}, {"z", 2.5}, {"azimuthAngle", 90}, {"tiltAngle", 0}};
}

// The anchors of the list: one configuration (or nothing) per anchor, MACs from kMacs.
void set_anchors(app::anchor_list& anchors,
                 const std::vector<std::optional<ordered_json>>& configs) {
    std::vector<app::anchor_ptr> list;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        auto anchor = std::make_shared<app::Anchor>(nullptr, configs[i]);
        anchor->mac = kMacs[i];
        list.push_back(std::move(anchor));
    }
    anchors.replace(std::move(list));
}

// A web application with the floor-plan API on a free port, in a folder of its own that is also
// the working folder (where the saved anchor configuration would be); no serial ports to probe.
class FloorPlanApiTest : public testing::Test {
  protected:
    void SetUp() override {
        ::setenv("AOA_SERIAL_PORTS", (folder_.path() / "no-such-port-*").c_str(), 1);
        app_test::write_text(folder_.path() / "index.html", "<html></html>");
        fs::create_directories(folder_.path() / "floor_plans");
        const fs::path plan = folder_.path() / "floor_plans" / "plan.png";
        app_test::write_image(plan, 600, 600, "PNG");

        app::appconfig config;
        config.floorplan_image_size = {600, 600};
        config.floor_plan_size_x = 6.0;
        config.floor_plan_size_y = 6.0;
        config.floor_plans = (folder_.path() / "floor_plans").string();
        config.config_file_name = (folder_.path() / "config.json").string();
        config.current_floor_plan = plan.string();
        config.config = app::get_default_config();
        config.config["current_floor_plan"] = plan.string();
        config.config["floor_plan_size_x"] = 6.0;
        config.config["floor_plan_size_y"] = 6.0;
        config.static_folder = folder_.path().string();
        web_.emplace(std::move(config), e2e::free_port(), "test-key");
        app::register_floor_plan_api_routes(*web_);
        app::register_anchor_routes(*web_);
        floors_ = std::make_shared<app::site_floors>(folder_.path() / "floors.json");
        app::register_floor_plan_routes(*web_, floors_);
        app::register_floors_routes(*web_, floors_);

        std::promise<void> listening;
        auto listening_future = listening.get_future();
        web_->on_listening([&listening] { listening.set_value(); });
        io_thread_ = std::thread([this] { web_->run(); });
        ASSERT_EQ(listening_future.wait_for(20s), std::future_status::ready);
    }

    void TearDown() override {
        web_->stop();
        io_thread_.join();
        web_.reset();
        ::unsetenv("AOA_SERIAL_PORTS");
    }

    e2e::http_response get(const std::string& path) { return e2e::get(web_->port(), path); }

    app_test::temp_folder folder_;
    app_test::working_folder working_{folder_.path()};
    app_test::log_capture log_{"routes"};
    std::optional<app::web_application> web_;
    std::shared_ptr<app::site_floors> floors_;
    std::thread io_thread_;
};

struct configure_case {
    const char* name;
    std::vector<std::optional<ordered_json>> configs;
    bool from_memory;
};

TEST_F(FloorPlanApiTest, ConfigureAnswersFromMemoryOnlyWithFourConfiguredAnchorsFirst) {
    const configure_case cases[] = {
        {"FourConfigured",
         {placed_at(0, 0), placed_at(6, 0), placed_at(6, 6), placed_at(0, 6)},
         true},
        {"FifthUnconfigured",
         {placed_at(0, 0), placed_at(6, 0), placed_at(6, 6), placed_at(0, 6), std::nullopt},
         true},
        {"ThirdUnconfigured",
         {placed_at(0, 0), placed_at(6, 0), std::nullopt, placed_at(0, 6), placed_at(3, 3)},
         false},
        {"ThreeConfigured", {placed_at(0, 0), placed_at(6, 0), placed_at(6, 6)}, false},
        {"None", {}, false},
    };
    // A saved file that restores nothing: answering from memory must not read it.
    app_test::write_text(folder_.path() / "anchor_config.txt", "not a saved configuration");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_anchors(web_->pipeline().anchors, c.configs);
        const std::string fallback = "INFO:routes:api/configureFalling back to scan anchors";
        const int fallbacks_before = log_.count(fallback);

        const auto answer = get("/api/configure");
        // The worker logged under the sink's lock; taking it makes those lines visible here.
        app::console_logger("routes")->flush();

        EXPECT_EQ(log_.count(fallback) - fallbacks_before, c.from_memory ? 0 : 1) << log_.text();
        for (const auto& config : c.configs) {
            EXPECT_GE(log_.count("INFO:routes:/api/configure/: " +
                                 (config ? config->dump() : std::string("null"))),
                      1);
        }
        if (!c.from_memory) continue;
        ASSERT_EQ(answer.status, 200) << answer.body;
        auto expected = nlohmann::json::array();
        for (std::size_t i = 0; i < c.configs.size(); ++i) {
            expected.push_back(
                {{"com", ""},
                 {"config", c.configs[i] ? nlohmann::json::parse(c.configs[i]->dump())
                                         : nlohmann::json(nullptr)},
                 {"mac", kMacs[i]}});
        }
        EXPECT_EQ(answer.json(), (nlohmann::json{{"anchors", expected}, {"success", true}}));
    }
}

TEST_F(FloorPlanApiTest, SizeAnswersListTheAnchorsOutsideTheSizeInUse) {
    set_anchors(web_->pipeline().anchors, {placed_at(7.5, 1), std::nullopt, placed_at(2, 2)});

    const auto size = get("/api/floorplan_size").json();
    ASSERT_EQ(size.at("success"), true) << size.dump();
    EXPECT_EQ(size.at("anchors_out_of_range"), nlohmann::json::parse(R"json([
        {"com": "02:F1:A7:0A:0B:01", "x": 7.5, "y": 1.0, "message":
         "Anchor 02:F1:A7:0A:0B:01 X position 7.50 is outside the floorplan. Max position is 6.00"},
        {"com": "02:F1:A7:0A:0B:02", "x": -1, "y": -1, "message":
         "Anchor 02:F1:A7:0A:0B:02 is not configured. Max position is (6.00, 6.00)"}])json"));

    // A larger size leaves only the unconfigured anchor out.
    const auto larger = e2e::post_json(web_->port(), "/api/floorplan_size",
                                       R"({"floor_plan_size_x": 8, "floor_plan_size_y": 8.2})")
                            .json();
    ASSERT_EQ(larger.at("success"), true) << larger.dump();
    ASSERT_EQ(larger.at("anchors_out_of_range").size(), 1u);
    EXPECT_EQ(larger.at("anchors_out_of_range")[0].at("message"),
              "Anchor 02:F1:A7:0A:0B:02 is not configured. Max position is (8.00, 8.20)");
    const auto saved = nlohmann::json::parse(app_test::read_text(folder_.path() / "config.json"));
    EXPECT_EQ(saved.at("floor_plan_size_y"), 8.2);
}

// An anchor whose MAC text is no UTF-8 cannot be written as JSON: each endpoint that shows the
// anchors answers with a JSON error instead of closing the connection without an answer.
TEST_F(FloorPlanApiTest, AnswersWithTextThatIsNotUtf8BecomeJsonErrors) {
    std::vector<app::anchor_ptr> list;
    for (int i = 0; i < 5; ++i) {
        auto anchor = std::make_shared<app::Anchor>(
            nullptr, i < 4 ? std::optional<ordered_json>(placed_at(i % 2 * 6.0, i / 2 * 6.0))
                           : std::nullopt);
        anchor->mac = i < 4 ? kMacs[i] : "02:F1:A7:0A:0B:\xff\xfe";
        list.push_back(std::move(anchor));
    }
    web_->pipeline().anchors.replace(std::move(list));

    const fs::path image = folder_.path() / "upload.png";
    app_test::write_image(image, 600, 600, "PNG");
    const std::string upload =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"upload.png\"\r\nContent-Type: image/png\r\n\r\n" +
        app_test::read_text(image) + "\r\n--b--\r\n";
    const e2e::http_request requests[] = {
        {"GET", "/api/anchors", "", {}},
        {"GET", "/api/configure", "", {}},
        {"GET", "/api/floorplan_size", "", {}},
        {"PUT", "/api/floorplan", upload, {"Content-Type: multipart/form-data; boundary=b"}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.method + " " + request.path);
        const auto answer = e2e::send(web_->port(), request);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.header("content-type"), "application/json");
        EXPECT_EQ(answer.json(),
                  nlohmann::json({{"success", false},
                                  {"message", std::string(app::kUnwritableAnswerMessage)}}));
    }
    EXPECT_EQ(get("/api/floorplan_size").status, 500);
}

// The floors of a site: the ground floor mirrors the floor-plan settings; other floors are
// added, changed, given a plan served by "/map?floor=N", refused when their values are bad and
// kept from deletion while an anchor stands on them; the file keeps them for the next start.
TEST_F(FloorPlanApiTest, FloorsAreListedChangedGivenPlansAndKept) {
    const auto send =
        [this](const std::string& method, const std::string& path, const std::string& body,
               std::vector<std::string> headers = {"Content-Type: application/json"}) {
            return e2e::send(web_->port(), {method, path, body, std::move(headers)});
        };
    const auto levels = [this] {
        std::vector<int> found;
        const auto listed = get("/api/floors").json();
        for (const auto& floor : listed["floors"]) found.push_back(floor["level"]);
        return found;
    };
    EXPECT_EQ(get("/api/floors").json(), nlohmann::json::parse(R"({"floors": [{"level": 0,
        "name": "Ground floor", "size_x": 6.0, "size_y": 6.0, "elevation": 0.0,
        "plan": "plan.png"}]})"));

    const struct {
        const char* body;
        const char* message_part;
    } refused[] = {
        {R"({"level": 0, "name": "Again", "size_x": 5, "size_y": 5})", "exists"},
        {R"({"level": "1", "name": "Text", "size_x": 5, "size_y": 5})", "level"},
        {R"({"level": 500, "name": "High", "size_x": 5, "size_y": 5})", "level"},
        {R"({"level": 1, "size_x": 5, "size_y": 5})", "name"},
        {R"({"level": 1, "name": "", "size_x": 5, "size_y": 5})", "name"},
        {R"({"level": 1, "name": "Flat", "size_x": 0, "size_y": 5})", "size_x"},
        {R"({"level": 1, "name": "Deep", "size_x": 5, "size_y": 5, "elevation": "3"})",
         "elevation"},
        {R"({"level": 1, "name": "Planned", "size_x": 5, "size_y": 5, "plan": "x.png"})", "plan"},
        {R"([1])", "level"},
    };
    for (const auto& c : refused) {
        const auto answer = send("POST", "/api/floors", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        EXPECT_EQ(answer.json()["success"], false) << c.body;
        EXPECT_NE(answer.json()["message"].get<std::string>().find(c.message_part),
                  std::string::npos)
            << answer.body;
    }
    EXPECT_EQ(levels(), std::vector<int>{0});

    for (const char* body :
         {R"({"level": 1, "name": "First floor", "size_x": 8, "size_y": 6, "elevation": 3.5})",
          R"({"level": -1, "name": "Basement", "size_x": 6, "size_y": 6, "elevation": -3})"}) {
        const auto answer = send("POST", "/api/floors", body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.json()["success"], true);
    }
    EXPECT_EQ(send("POST", "/api/floors", R"({"level": 1, "name": "Twice", "size_x": 5,
        "size_y": 5})")
                  .status,
              400);
    EXPECT_EQ(levels(), (std::vector<int>{-1, 0, 1}));
    EXPECT_EQ(send("PUT", "/api/floors/1", R"({"name": "Upper", "elevation": 4})").status, 200);
    EXPECT_EQ(send("PUT", "/api/floors/7", R"({"name": "None"})").status, 400);
    EXPECT_EQ(send("PUT", "/api/floors/0", R"({"size_x": 9})").status, 400);
    const auto upper = get("/api/floors").json()["floors"][2];
    EXPECT_EQ(upper, nlohmann::json::parse(R"({"level": 1, "name": "Upper", "size_x": 8.0,
        "size_y": 6.0, "elevation": 4.0, "plan": ""})"));

    // A plan for floor 1, served by "/map?floor=1"; the basement has none.
    const fs::path image = folder_.path() / "upper.png";
    app_test::write_image(image, 800, 600, "PNG");
    const std::string form =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"upper.png\"\r\nContent-Type: image/png\r\n\r\n" +
        app_test::read_text(image) + "\r\n--b--\r\n";
    const auto uploaded =
        send("POST", "/api/floors/1/plan", form, {"Content-Type: multipart/form-data; boundary=b"});
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    EXPECT_EQ(uploaded.json()["success"], true) << uploaded.body;
    const std::string plan = get("/api/floors").json()["floors"][2]["plan"];
    EXPECT_EQ(plan, "floor_1_plan.PNG");
    const auto served = get("/map?floor=1");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, app_test::read_text(folder_.path() / "floor_plans" / plan));
    EXPECT_EQ(get("/map?floor=-1").status, 404);
    EXPECT_EQ(get("/map?floor=x").status, 400);
    EXPECT_EQ(get("/map").body, app_test::read_text(folder_.path() / "floor_plans" / "plan.png"));

    // Not while an anchor stands on it; never the ground floor.
    auto on_upper = placed_at(1, 1);
    on_upper["floor"] = 1;
    set_anchors(web_->pipeline().anchors, {placed_at(0, 0), on_upper});
    EXPECT_EQ(send("DELETE", "/api/floors/1", "").status, 400);
    EXPECT_EQ(send("DELETE", "/api/floors/0", "").status, 400);
    EXPECT_EQ(send("DELETE", "/api/floors/-1", "").status, 200);
    set_anchors(web_->pipeline().anchors, {placed_at(0, 0)});
    EXPECT_EQ(send("DELETE", "/api/floors/1", "").status, 200);
    EXPECT_EQ(send("POST", "/api/floors", R"({"level": 2, "name": "Second", "size_x": 8,
        "size_y": 6})")
                  .status,
              200);

    // The file holds what the answers said, for the next start; at most kMaxFloors floors.
    app::site_floors reloaded(folder_.path() / "floors.json");
    reloaded.load();
    std::vector<int> kept;
    for (const auto& floor : reloaded.floors({})) kept.push_back(floor.level);
    EXPECT_EQ(kept, (std::vector<int>{0, 2}));
    long last_status = 0;
    for (int level = 3; level < 3 + static_cast<int>(app::kMaxFloors); ++level) {
        last_status = send("POST", "/api/floors",
                           R"({"name": "F", "size_x": 5, "size_y": 5, "level": )" +
                               std::to_string(level) + "}")
                          .status;
    }
    EXPECT_EQ(last_status, 400);
    EXPECT_EQ(levels().size(), app::kMaxFloors);
}

}  // namespace
