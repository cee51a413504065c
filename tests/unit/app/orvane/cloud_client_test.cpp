// The cloud module against the stand-in service: the exact requests of the account, set-up,
// upload and run calls, their failure answers, and the position reports with their queue and
// senders.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "app/orvane/building_model.hpp"
#include "app/orvane/cloud_client.hpp"
#include "cloud_standin/cloud_standin.hpp"

namespace {

using namespace app::orvane;
using namespace std::chrono_literals;
using cloud_standin::recorded_request;
using json = nlohmann::json;

constexpr const char* kEmail = "ada@example.test";
constexpr const char* kPassword = "ada-password";
constexpr auto kWait = 20s;

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A building record as the browser sends it back.
json building_stub() {
    return {{"id", 4795501},
            {"buildingId", 120001},
            {"markerPosition", {{"lat", 57.7}, {"lng", 11.9}}}};
}

const std::vector<std::string> kConnectedMacs = {"02:F1:A7:91:01:02", "02:F1:A7:92:02:02",
                                                 "02:F1:A7:93:03:02"};

class CloudClientTest : public testing::Test {
  protected:
    CloudClientTest() {
        cloud_.set_admin("main@example.test", "main-password");
        client_ = make_client(cloud_.url());
    }

    std::unique_ptr<cloud_client> make_client(const std::string& url) {
        cloud_settings settings;
        settings.kivotra_url = url;
        settings.kivotra_service_url = url;
        settings.admin_email = "main@example.test";
        settings.admin_password = "main-password";
        settings.call_timeout = 10s;
        auto client = std::make_unique<cloud_client>(settings, figures_);
        client->registerCallbacks(
            [this](const std::vector<std::shared_ptr<app::OrvaneAnchor>>& anchors) {
                run_anchors_ = anchors;
                ++runs_;
                return std::optional<bool>(true);
            },
            [this] { return scan(); });
        return client;
    }

    // The scan hands out connected anchors with the MACs of scanned_macs_, each with a channel
    // (none here: the taking is what counts).
    std::optional<cloud_scan_result> scan() {
        cloud_scan_result result;
        result.success = scanned_macs_.size() >= 2;
        for (const auto& mac : scanned_macs_) {
            connected_anchor entry;
            entry.mac = mac;
            entry.take_channel = [this] {
                ++channels_taken_;
                return std::unique_ptr<qelvar_serial::SPA>();
            };
            result.anchors.push_back(std::move(entry));
        }
        return result;
    }

    void log_in() {
        cloud_.add_customer(kEmail, kPassword);
        ASSERT_EQ(client_->login({{"email", kEmail}, {"password", kPassword}})["success"], true);
    }

    json building() { return *cloud_.first_building(kEmail); }
    std::string place() { return building()["id"].dump(); }

    // Logged in, three anchors set up and published: a run that succeeds.
    void prepare_run() {
        log_in();
        scanned_macs_ = kConnectedMacs;
        ASSERT_EQ(client_->set_up_anchors()["success"], true);
        json model = json::array();
        for (int i = 0; i < 3; ++i)
            model.push_back(cloud_standin::model_anchor(lower(kConnectedMacs[i]), i, 3));
        cloud_.publish_model(place(), model);
    }

    cloud_standin::standin cloud_;
    app::health_figures figures_;  // before the clients: their senders count into it
    std::unique_ptr<cloud_client> client_;
    std::vector<std::string> scanned_macs_;
    std::vector<std::shared_ptr<app::OrvaneAnchor>> run_anchors_;
    int runs_ = 0;
    int channels_taken_ = 0;
};

TEST_F(CloudClientTest, BeforeLoginNothingCallsTheService) {
    EXPECT_EQ(client_->setup(),
              (nlohmann::ordered_json{
                  {"isLoggedin", false}, {"nbrAnchors", 0}, {"buildings", json::array()}}));
    const nlohmann::ordered_json not_logged_in = {{"success", false}, {"message", "Not logged in"}};
    EXPECT_EQ(client_->buildings(), not_logged_in);
    EXPECT_EQ(client_->set_up_anchors(), not_logged_in);
    EXPECT_EQ(client_->upload_building_model(building_stub()), not_logged_in);
    EXPECT_EQ(client_->run(building_stub()), not_logged_in);
    EXPECT_FALSE(client_->register_device("FACE00000001", {57.7, 11.9}));
    EXPECT_THROW(client_->send_position("FACE00000001", 0, 0, 0), std::runtime_error);
    EXPECT_TRUE(cloud_.recorded().empty());
}

TEST_F(CloudClientTest, LoginPassesTheFormOnAndLoadsTheBuildings) {
    cloud_.add_customer(kEmail, kPassword);
    app_test::log_capture log("Orvane");
    const json form = {{"email", kEmail}, {"password", kPassword}, {"remember", true}};
    EXPECT_EQ(client_->login(form),
              (nlohmann::ordered_json{{"success", true}, {"message", "kivotra login succeeded"}}));

    const auto requests = cloud_.recorded();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/login?");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_FALSE(requests[0].header("authorization"));
    json expected = form;
    expected["Service"] = "Kivotra";
    EXPECT_EQ(requests[0].json(), expected);
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /customer/me");
    EXPECT_EQ(requests[2].method + " " + requests[2].target, "GET /place");
    const auto bearer = requests[1].header("authorization");
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->rfind("Bearer customer-token-", 0), 0u) << *bearer;
    EXPECT_EQ(requests[2].header("authorization"), bearer);
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_TRUE(log.contains("INFO:Orvane:Retrieving all saved buildings. Number of buildings: 1"))
        << log.text();
    // Neither the password nor the token reaches the log.
    EXPECT_EQ(log.text().find(kPassword), std::string::npos);
    EXPECT_EQ(log.text().find("customer-token"), std::string::npos);

    const auto setup = client_->setup();
    EXPECT_EQ(setup["isLoggedin"], true);
    EXPECT_EQ(json(setup["buildings"]), json::array({building()}));
    EXPECT_EQ(json(client_->buildings()), json::array({building()}));
}

TEST_F(CloudClientTest, FailedLoginKeepsTheEarlierCustomer) {
    log_in();
    cloud_.add_customer("bob@example.test", "bob-password");
    const auto failed = client_->login({{"email", "bob@example.test"}, {"password", "wrong"}});
    EXPECT_EQ(failed,
              (nlohmann::ordered_json{{"success", false}, {"message", "kivotra login failed"}}));
    EXPECT_EQ(cloud_.recorded("POST", "/login?").size(), 2u);
    EXPECT_TRUE(cloud_.recorded("GET", "/customer/me").size() == 1u);

    cloud_.clear_recorded();
    EXPECT_EQ(json(client_->setup()["buildings"]), json::array({building()}));
    const auto reload = cloud_.recorded("GET", "/place");
    ASSERT_EQ(reload.size(), 1u);
    EXPECT_EQ(reload[0].header("authorization")->rfind("Bearer customer-token-1201-", 0), 0u);
}

TEST_F(CloudClientTest, LoginFailsWhenTheRecordCannotBeFetched) {
    cloud_.add_customer(kEmail, kPassword);
    cloud_.force_status("GET", "/customer/me", 500);
    EXPECT_EQ(client_->login({{"email", kEmail}, {"password", kPassword}})["success"], false);
    EXPECT_FALSE(client_->logged_in());
}

TEST_F(CloudClientTest, RegistrationUsesTheMainAccountThenLogsTheCustomerIn) {
    app_test::log_capture log("Orvane");
    // The browser's keys in the browser's order, which is not the alphabet's.
    const nlohmann::ordered_json form = {
        {"email", kEmail}, {"password", kPassword}, {"firstName", "Ada"}};
    EXPECT_EQ(
        client_->register_customer(form),
        (nlohmann::ordered_json{{"success", true}, {"message", "kivotra registration succeeded"}}));
    const auto requests = cloud_.recorded();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].target, "/login?");
    EXPECT_EQ(requests[0].json(), (json{{"email", "main@example.test"},
                                        {"password", "main-password"},
                                        {"service", "Kivotra"}}));
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "POST /customer");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer admin-token-1");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    // Passed on as they are: the form's keys in its order, then the keys the calls add.
    nlohmann::ordered_json registration = form;
    registration["status"] = "active";
    EXPECT_EQ(requests[1].body, registration.dump());
    nlohmann::ordered_json login = registration;
    login["Service"] = "Kivotra";
    EXPECT_EQ(requests[2].body, login.dump());
    EXPECT_EQ(requests[3].target, "/customer/me");
    EXPECT_EQ(requests[4].method + " " + requests[4].target,
              "POST /place/inheritbuilding/4795444/?mm3customersid=119");
    // No body at all: neither bytes nor a content type that calls the nothing a form.
    EXPECT_TRUE(requests[4].body.empty());
    EXPECT_FALSE(requests[4].header("content-type"));
    EXPECT_EQ(requests[4].header("authorization"), requests[3].header("authorization"));
    EXPECT_TRUE(log.contains("INFO:Orvane:Inherted building created with with building ID120001"))
        << log.text();
    EXPECT_EQ(log.text().find("main-password"), std::string::npos);
    EXPECT_EQ(json(client_->buildings()), json::array({building()}));
}

TEST_F(CloudClientTest, TheInheritedBuildingIdIsLoggedAsPlainText) {
    cloud_.force_answer("POST", "/place/inheritbuilding/", 200, {{"buildingId", "B-77"}});
    app_test::log_capture log("Orvane");
    const json form = {{"email", kEmail}, {"password", kPassword}};
    ASSERT_EQ(client_->register_customer(form)["success"], true);
    EXPECT_TRUE(log.contains("INFO:Orvane:Inherted building created with with building IDB-77"))
        << log.text();
}

TEST_F(CloudClientTest, RegistrationWithoutMainAccountSendsNoRegistration) {
    struct registration_case {
        const char* name;
        std::string admin_password;  // of the client's settings
        std::size_t logins;          // main-account logins the service saw
    };
    const registration_case cases[] = {
        {"wrong main password", "not-the-password", 1},
        {"main account not set", "", 0},
    };
    for (const auto& c : cases) {
        app_test::log_capture log("Orvane");
        cloud_.clear_recorded();
        cloud_settings settings = client_->settings();
        settings.admin_password = c.admin_password;
        cloud_client client(settings, figures_);
        const auto answer = client.register_customer({{"email", kEmail}, {"password", kPassword}});
        EXPECT_EQ(answer["success"], false) << c.name;
        // Exactly the message: why it failed is the operator's to read, in the log.
        EXPECT_EQ(answer["message"], "kivotra registration failed") << c.name;
        if (c.admin_password.empty()) {
            EXPECT_NE(log.text().find("main account"), std::string::npos) << log.text();
        }
        EXPECT_EQ(cloud_.recorded("POST", "/login?").size(), c.logins) << c.name;
        EXPECT_TRUE(cloud_.recorded("POST", "/customer").empty()) << c.name;
        EXPECT_FALSE(client.logged_in()) << c.name;
    }
}

TEST_F(CloudClientTest, UnreachableServiceSaysSo) {
    struct unreachable_case {
        const char* name;
        std::string url;
        const char* says;
    };
    const unreachable_case cases[] = {
        {"closed port", "http://127.0.0.1:1", "could not be reached"},
        {"no URL", "", "(\"kivotra_url\") is not set"},
    };
    for (const auto& c : cases) {
        auto client = make_client(c.url);
        const auto answer = client->login({{"email", kEmail}, {"password", kPassword}});
        EXPECT_EQ(answer["success"], false) << c.name;
        const auto message = answer["message"].get<std::string>();
        EXPECT_EQ(message.rfind("kivotra login failed: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    }
}

TEST_F(CloudClientTest, AnchorSetUpKeepsOnlyASuccessfulScan) {
    log_in();
    scanned_macs_ = {"02:F1:A7:91:01:02"};
    EXPECT_EQ(client_->set_up_anchors(),
              (nlohmann::ordered_json{{"success", false}, {"nbrAnchors", 1}}));
    EXPECT_EQ(client_->setup()["nbrAnchors"], 0);
    scanned_macs_ = kConnectedMacs;
    EXPECT_EQ(client_->set_up_anchors(),
              (nlohmann::ordered_json{{"success", true}, {"nbrAnchors", 3}}));
    EXPECT_EQ(client_->setup()["nbrAnchors"], 3);
}

TEST_F(CloudClientTest, ModelUploadSendsTheModelTextOfTheConnectedAnchors) {
    log_in();
    scanned_macs_ = {"02:F1:A7:91:01:02", "02:f1:a7:92:02:02"};
    ASSERT_EQ(client_->set_up_anchors()["success"], true);
    cloud_.clear_recorded();

    const auto answer = client_->upload_building_model(building());
    EXPECT_EQ(answer, (nlohmann::ordered_json{
                          {"success", true},
                          {"message", "building model 880001 was uploaded successfully"}}));
    const auto uploads = cloud_.recorded("POST", "/survey/uploadBModelCSV");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].header("content-type"), "application/json");
    EXPECT_EQ(uploads[0].json()["buildingid"], 120001);
    const std::string row_tail =
        ",,57.70887,11.97456,1,,2.8,0,,-57,0,,,,,,0,anchoraoa,130.000000,0.000000,1.000000,,0, ";
    EXPECT_EQ(uploads[0].json()["data"], std::string(BUILDING_MODEL_HEADER) +
                                             "\n bt,02:F1:A7:91:01:02" + row_tail +
                                             "\n bt,02:f1:a7:92:02:02" + row_tail);
}

TEST_F(CloudClientTest, ModelUploadFailures) {
    log_in();
    EXPECT_EQ(
        client_->upload_building_model(
            {{"buildingId", 999}, {"markerPosition", {{"lat", 1}, {"lng", 2}}}}),
        (nlohmann::ordered_json{{"success", false}, {"message", "building model upload failed"}}));
    EXPECT_EQ(client_->upload_building_model({{"buildingId", 120001}})["success"], false);
}

json detail_with(json published, int models, json bluetooth) {
    return {{"building",
             {{"positioning",
               {{"publishedbuildingmodel", std::move(published)}, {"nbrBuildingModels", models}}},
              {"itemgroups", {{"bluetooth", std::move(bluetooth)}}}}}};
}

TEST_F(CloudClientTest, RunFailuresSayWhy) {
    scanned_macs_ = kConnectedMacs;
    json connected_model = json::array();
    for (int i = 0; i < 3; ++i)
        connected_model.push_back(cloud_standin::model_anchor(lower(kConnectedMacs[i]), i, 3));
    json zero_limit = connected_model;
    zero_limit[1]["angleMin"] = 0;
    json text_zero = connected_model;
    text_zero[0]["angleMax"] = "";
    json missing_limit = connected_model;
    missing_limit[2].erase("angleMax");
    json foreign = connected_model;
    foreign[1]["macAddress"] = "02:f1:a7:99:09:02";
    json two = connected_model;
    two.erase(2);
    // Only the connected anchor's MAC is lower-cased for the comparison: the model's stays as
    // published.
    json upper_model = connected_model;
    upper_model[0]["macAddress"] = kConnectedMacs[0];

    const char* kNotConfigured =
        "Anchors in building model is not correctly configured. Check your published building "
        "model";
    const char* kMismatch =
        "Connected anchors does not match the anchors in the published building model";
    struct run_case {
        const char* name;
        std::optional<int> forced_status;
        std::optional<json> detail;
        std::string message;
        bool with_anchors;  // the answer carries "anchors": []
    };
    const run_case cases[] = {
        {"not fetched", 500, std::nullopt, "Could not fetch config file", false},
        {"not JSON-shaped", std::nullopt, json{{"building", 1}}, "Could not fetch config file",
         false},
        {"nothing published", std::nullopt, detail_with(json::object(), 1, connected_model),
         "No published building model for this building. Please publish before running", false},
        {"no models", std::nullopt, detail_with({{"id", 1}}, 0, connected_model),
         "There are no building models for this building. Create one, and publish it before "
         "running",
         false},
        {"angleMin 0", std::nullopt, detail_with({{"id", 1}}, 1, zero_limit), kNotConfigured, true},
        {"angleMax empty", std::nullopt, detail_with({{"id", 1}}, 1, text_zero), kNotConfigured,
         true},
        {"angleMax missing", std::nullopt, detail_with({{"id", 1}}, 1, missing_limit),
         kNotConfigured, true},
        {"anchor not connected", std::nullopt, detail_with({{"id", 1}}, 1, foreign), kMismatch,
         true},
        {"model MAC in upper case", std::nullopt, detail_with({{"id", 1}}, 1, upper_model),
         kMismatch, true},
        {"two anchors", std::nullopt, detail_with({{"id", 1}}, 1, two),
         "The published building model has 2 anchors, but positioning needs at least 3", true},
    };
    for (const auto& c : cases) {
        cloud_standin::standin cloud;
        // Each case against a service of its own, so a forced status stays with its case.
        auto client = make_client(cloud.url());
        cloud.add_customer(kEmail, kPassword);
        ASSERT_EQ(client->login({{"email", kEmail}, {"password", kPassword}})["success"], true);
        ASSERT_EQ(client->set_up_anchors()["success"], true);
        const auto our_place = cloud.first_building(kEmail)->at("id").dump();
        if (c.forced_status) cloud.force_status("GET", "/place/", *c.forced_status);
        if (c.detail) cloud.set_building_detail(our_place, *c.detail);

        const auto answer = client->run(*cloud.first_building(kEmail));
        EXPECT_EQ(answer["success"], false) << c.name;
        EXPECT_EQ(answer["message"], c.message) << c.name;
        EXPECT_EQ(answer.contains("anchors"), c.with_anchors) << c.name;
        if (c.with_anchors) {
            EXPECT_EQ(json(answer["anchors"]), json::array()) << c.name;
        }
        EXPECT_EQ(runs_, 0) << c.name;
        EXPECT_EQ(channels_taken_, 0) << c.name;
        EXPECT_FALSE(client->position_creator()) << c.name;
    }
}

TEST_F(CloudClientTest, RunMatchesUpperCaseDeviceMacsAndStartsPositioning) {
    prepare_run();
    cloud_.clear_recorded();
    const auto answer = client_->run(building());
    EXPECT_EQ(answer, (nlohmann::ordered_json{{"success", true},
                                              {"message", "Orvane config fetch succeeded"}}));
    const auto fetches = cloud_.recorded("GET", "/place/");
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].target, "/place/" + place());
    ASSERT_EQ(runs_, 1);
    ASSERT_EQ(run_anchors_.size(), 3u);
    EXPECT_EQ(channels_taken_, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run_anchors_[i]->mac, lower(kConnectedMacs[i]));
    }
    EXPECT_EQ(run_anchors_[2]->pos_engine_x, 0.0);
    EXPECT_EQ(run_anchors_[2]->pos_engine_y, 0.0);
    EXPECT_GT(std::abs(run_anchors_[0]->pos_engine_x) + std::abs(run_anchors_[0]->pos_engine_y),
              1.0);
    EXPECT_EQ(client_->position_creator()->anchors(), run_anchors_);

    // The channels went to the first run; a second one needs a new set-up.
    const auto again = client_->run(building());
    EXPECT_EQ(again["success"], false);
    EXPECT_EQ(again["message"],
              "The connected anchors were handed to an earlier run. Set up the anchors again "
              "before running");
    EXPECT_EQ(runs_, 1);
    ASSERT_EQ(client_->set_up_anchors()["success"], true);
    EXPECT_EQ(client_->run(building())["success"], true);
    EXPECT_EQ(runs_, 2);
}

TEST_F(CloudClientTest, RunThatCannotStartTheEngineSaysSo) {
    prepare_run();
    client_->registerCallbacks([](const auto&) { return std::optional<bool>(); },
                               [this] { return scan(); });
    EXPECT_EQ(
        client_->run(building()),
        (nlohmann::ordered_json{
            {"success", false},
            {"message", "Could not start positioning engine, refresh page or restrt server"}}));
}

class CloudReportTest : public CloudClientTest {
  protected:
    void SetUp() override {
        prepare_run();
        ASSERT_EQ(client_->run(building())["success"], true);
        cloud_.clear_recorded();
    }
};

TEST_F(CloudReportTest, ReferencePositionGivesTheReferenceAnchorsPlace) {
    for (const double z : {0.0, 1.5, -20.0}) {
        const auto position = client_->send_position("FACE00000001", 0, 0, z);
        EXPECT_NEAR(position.latitude, run_anchors_[2]->lat, 1e-9);
        EXPECT_NEAR(position.longitude, run_anchors_[2]->long_, 1e-9);
    }
    EXPECT_TRUE(client_->pos_eng_started);
}

TEST_F(CloudReportTest, QueueKeepsOnlyTheNewestReport) {
    client_->send_position("FACE00000001", 1, 2, 0, 3);
    const auto newest = client_->send_position("FACE00000002", 4, 5, 0, 3);
    auto report = client_->tasks().pop_for(1s);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->url, cloud_.url() + "/service/service-token-1201/device/FACE00000002");
    EXPECT_EQ(report->body, (nlohmann::ordered_json{{"device", "FACE00000002"},
                                                    {"latitude", newest.latitude},
                                                    {"longitude", newest.longitude},
                                                    {"floorIndex", 3},
                                                    {"buildingId", 120001}}));
    EXPECT_FALSE(client_->tasks().pop_for(10ms));
}

TEST_F(CloudReportTest, SendersPostFormsWithoutAuthorization) {
    client_->start_senders(3);
    const auto position = client_->send_position("FACE00000001", 3.5, -2, 1, 3);
    ASSERT_TRUE(cloud_.wait_for([](const auto& requests) { return !requests.empty(); }, kWait));
    const auto posts = cloud_.recorded();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].target, "/service/service-token-1201/device/FACE00000001");
    EXPECT_EQ(posts[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(posts[0].header("authorization"));
    EXPECT_EQ(posts[0].body, "device=FACE00000001&latitude=" + json(position.latitude).dump() +
                                 "&longitude=" + json(position.longitude).dump() +
                                 "&floorIndex=3&buildingId=120001");
}

TEST_F(CloudReportTest, EachTagKeepsItsOwnLastPosition) {
    EXPECT_EQ(client_->last_sent_position("FACE00000002").latitude, 0.0);
    const auto first = client_->send_position("FACE00000001", 1, 1, 0);
    EXPECT_EQ(client_->last_sent_position("FACE00000001").latitude, first.latitude);
    EXPECT_EQ(client_->last_sent_position("FACE00000002").latitude, 0.0);
    EXPECT_EQ(client_->last_sent_position("FACE00000002").longitude, 0.0);
    // Throttled: the first pass only starts the clock.
    EXPECT_FALSE(client_->report_position("FACE00000002", 2, 2, 0, 0, 10000));
    EXPECT_FALSE(client_->report_position("FACE00000002", 2, 2, 0, 0, 11500));
    const auto sent = client_->report_position("FACE00000002", 2, 2, 0, 0, 11501);
    ASSERT_TRUE(sent);
    EXPECT_EQ(client_->last_sent_position("FACE00000002").latitude, sent->latitude);
    EXPECT_EQ(client_->last_sent_position("FACE00000001").latitude, first.latitude);
}

TEST_F(CloudReportTest, RegisterDevicePostsTheTagAsDevice) {
    EXPECT_TRUE(client_->register_device("FACE00000001", {57.5, 11.25}));
    const auto posts = cloud_.recorded("POST", "/device/");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("authorization")->rfind("Bearer customer-token-", 0), 0u);
    EXPECT_EQ(posts[0].json(), (json{{"name", "Tag"},
                                     {"hardware", "FACE00000001"},
                                     {"typeId", "3491"},
                                     {"status", "active"},
                                     {"json", {{"latitude", 57.5}, {"longitude", 11.25}}}}));
    cloud_.force_status("POST", "/device/", 500);
    EXPECT_FALSE(client_->register_device("FACE00000001", {57.5, 11.25}));
}

}  // namespace
