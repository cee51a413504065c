// Feeds arbitrary request bodies to the JSON endpoints through the server's own router and
// handlers, in a server folder with a configuration record, three anchors without channels (two of
// them configured) and a logged-in cloud customer (a stand-in service on 127.0.0.1).
//
// Input: up to kMaxRequests requests separated by the byte 0x1E; the first byte of each picks the
// endpoint, the rest is its body. So one input can configure an anchor with a strange record and
// then have the floor-plan size endpoints read it. Every request must be answered, with a JSON
// body; nothing may be written outside the server folder, nor anything there but the files the
// endpoints own.
//
// Left out on purpose: the link and mode switches that reset the anchor link (POST "/api/udp" with
// a valid port, "/api/useuart", POST "/api/ui" with "orvane") bind UDP ports and wait 0.1 s; their
// bodies are checked as far as the switch itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/anchors/anchors.hpp"
#include "app/configfile.hpp"
#include "app/http/http_response.hpp"
#include "app/mode_flags.hpp"
#include "app/orvane/cloud_client.hpp"
#include "app/orvane/cloud_routes.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/routes/anchor_routes.hpp"
#include "app/routes/routes.hpp"
#include "app/web_application.hpp"
#include "cloud_standin/cloud_standin.hpp"
#include "fuzz_support/fake_request.hpp"
#include "fuzz_support/server_folder.hpp"

namespace {

using fuzz_support::check;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::size_t kMaxRequests = 8;
constexpr char kSeparator = '\x1e';

constexpr const char* kEmail = "fuzz@example.test";
constexpr const char* kPassword = "fuzz-password";
constexpr const char* kMacs[] = {"02:F1:A7:0A:0B:01", "02:F1:A7:0A:0B:02", "02:F1:A7:0A:0B:03"};

struct endpoint {
    restinio::http_method_id_t method;
    const char* path;
    bool needs_customer;
};

const endpoint kEndpoints[] = {
    {restinio::http_method_post(), "/api/anchor", false},
    {restinio::http_method_post(), "/api/logging", false},
    {restinio::http_method_post(), "/api/floorplan_size", false},
    {restinio::http_method_get(), "/api/floorplan_size", false},
    {restinio::http_method_post(), "/api/udp", false},
    {restinio::http_method_post(), "/api/ui", false},
    {restinio::http_method_get(), "/api/anchors", false},
    {restinio::http_method_get(), "/api/configure", false},
    {restinio::http_method_post(), "/api/kivotra/login", false},
    {restinio::http_method_post(), "/api/kivotra/register", false},
    {restinio::http_method_post(), "/api/kivotra/uploadbuildingmodel", true},
    {restinio::http_method_post(), "/api/kivotra/run", true},
    {restinio::http_method_get(), "/api/kivotra/setup", true},
    {restinio::http_method_post(), "/api/kivotra/buildings", true},
    {restinio::http_method_post(), "/api/kivotra/anchors", true},
};

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::shared_ptr<app::orvane::cloud_client> make_cloud_client(const std::string& url,
                                                             app::health_figures& figures);

// Built once: registering the routes compiles their patterns, which would dominate each run.
struct environment {
    fuzz_support::server_folder folder;
    const app::appconfig baseline = folder.record(6.0, 6.0);
    cloud_standin::standin cloud;
    app::web_application web;
    std::shared_ptr<app::orvane::cloud_client> cloud_client;
    app::request_dispatcher dispatcher;

    environment()
        : web(baseline, app::DEFAULT_SERVER_PORT, "fuzz-key"),
          cloud_client(make_cloud_client(cloud.url(), web.pipeline().health)) {
        cloud.set_admin("main@example.test", "main-password");
        cloud.add_customer(kEmail, kPassword);
        nlohmann::json model = nlohmann::json::array();
        for (int i = 0; i < 3; ++i)
            model.push_back(cloud_standin::model_anchor(lower(kMacs[i]), i));
        cloud.publish_model(cloud.first_building(kEmail)->at("id").dump(), model);

        app::register_settings_routes(web);
        app::register_floor_plan_api_routes(web);
        app::register_anchor_routes(web);
        app::orvane::register_cloud_routes(web, cloud_client);
        // As the server's dispatcher: an error that escapes a route becomes the error answer.
        dispatcher = [this](app::request_handle request) {
            try {
                return web.router()(request);
            } catch (...) {
                return app::send_error(request, std::current_exception());
            }
        };
    }
};

environment* env = nullptr;

// The state every input starts from.
void reset_link_state() {
    env->web.pipeline().flags.use_serial = true;
    env->web.pipeline().flags.use_udp = false;
    env->web.pipeline().flags.use_pelcor = true;
    env->web.pipeline().flags.use_orvane = false;
    env->web.pipeline().flags.df_logger_on = false;
    env->web.pipeline().set_udp_receiver(nullptr);
    std::vector<app::anchor_ptr> list;
    for (std::size_t i = 0; i < std::size(kMacs); ++i) {
        std::optional<ordered_json> config;
        if (i > 0) {
            config = ordered_json{{"x", 1.5 * static_cast<double>(i)},
                                  {"y", "2.5"},
                                  {"z", 2},
                                  {"azimuthAngle", 90},
                                  {"tiltAngle", 0},
                                  {"angleMin", -80},
                                  {"angleMax", 80}};
        }
        auto anchor = std::make_shared<app::Anchor>(nullptr, std::move(config));
        anchor->mac = kMacs[i];
        list.push_back(std::move(anchor));
    }
    env->web.pipeline().anchors.replace(std::move(list));
    env->folder.remove(app::ANCHOR_CONFIG_FILE);
    env->folder.remove("config.json");
    // The stand-in keeps every request it answers; a long run must not grow with them.
    env->cloud.clear_recorded();
}

std::shared_ptr<app::orvane::cloud_client> make_cloud_client(const std::string& url,
                                                             app::health_figures& figures) {
    app::orvane::cloud_settings settings;
    settings.kivotra_url = url;
    settings.kivotra_service_url = url;
    settings.admin_email = "main@example.test";
    settings.admin_password = "main-password";
    settings.call_timeout = 10s;
    auto client = std::make_shared<app::orvane::cloud_client>(settings, figures);
    client->registerCallbacks(
        [](const std::vector<std::shared_ptr<app::OrvaneAnchor>>&) {
            return std::optional<bool>(true);
        },
        [] {
            app::orvane::cloud_scan_result result;
            result.success = true;
            for (const char* mac : kMacs) {
                app::orvane::connected_anchor entry;
                entry.mac = mac;
                result.anchors.push_back(std::move(entry));
            }
            return std::optional(result);
        });
    return client;
}

// True when the request would switch the link or the mode (see the top of the file).
bool switches_link(const endpoint& target, std::string_view body) {
    const std::string_view path = target.path;
    if (path != "/api/udp" && path != "/api/ui") return false;
    const auto parsed = ordered_json::parse(body, nullptr, false);
    if (!parsed.is_object()) return false;
    if (path == "/api/udp") {
        return parsed.contains("port") && app::udp_port_number(parsed["port"]).has_value();
    }
    return parsed.contains("ui") && parsed["ui"] == "orvane";
}

void check_answer(const endpoint& target, const fuzz_support::captured_response& response) {
    check(response.status == 200 || response.status == 400 || response.status == 413 ||
              response.status == 422 || response.status == 500,
          "an endpoint answered with an unexpected status");
    check(response.headers.find("Cache-Control: no-store, must-revalidate, max-age=0") !=
              std::string::npos,
          "an answer without the no-cache header");
    const auto body = ordered_json::parse(response.body, nullptr, false);
    check(!body.is_discarded(), "an answer that is not JSON");
    if (std::string_view(target.path) == "/api/kivotra/buildings") {
        check(body.is_array() || body.is_object(), "a building list that is no list");
    } else {
        check(body.is_object(), "an answer that is not a JSON object");
    }
}

// Whatever the endpoints wrote to "config.json", the next start must take it as it is.
void check_next_start(const app::appconfig& record) {
    if (!std::filesystem::exists(env->folder.config_file())) return;
    const auto loaded = app::load_config(false);
    check(loaded.has_value(), "the next start cannot load the configuration the endpoints wrote");
    check(loaded->config == record.config, "the next start reads another configuration");
    check(loaded->floor_plan_size_x == record.floor_plan_size_x &&
              loaded->floor_plan_size_y == record.floor_plan_size_y,
          "the next start reads another floor-plan size");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::init_server_environment();
    env = new environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto inside = env->folder.enter();
    reset_link_state();
    env->web.config() = env->baseline;
    // The customer of the last input that reached the cloud may have changed: log in afresh.
    bool logged_in = false;

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (std::size_t n = 0; n < kMaxRequests && start < input.size(); ++n) {
        auto end = input.find(kSeparator, start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view record = input.substr(start, end - start);
        start = end + 1;
        if (record.empty()) continue;

        const endpoint& target =
            kEndpoints[static_cast<unsigned char>(record[0]) % std::size(kEndpoints)];
        const std::string body(record.substr(1));
        if (switches_link(target, body)) continue;
        if (target.needs_customer && !logged_in) {
            const auto answer =
                env->cloud_client->login({{"email", kEmail}, {"password", kPassword}});
            check(answer.value("success", false), "the stand-in customer cannot log in");
            logged_in = true;
        }
        const auto response = fuzz_support::dispatch(env->dispatcher, target.method, target.path,
                                                     body, {{"Content-Type", "application/json"}});
        check(response.has_value(), "a request was not answered");
        check_answer(target, *response);
    }
    env->folder.check_contents({"config.json", app::ANCHOR_CONFIG_FILE});
    check_next_start(env->web.config());
    return 0;
}
