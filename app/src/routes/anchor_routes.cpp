// The anchor endpoints "/api/rescan", "/api/anchor", "/api/anchors" and "/api/clear". Each runs on
// the link worker: a scan may take seconds and every exchange with a channel may wait for
// uartMutex, while the io thread keeps serving websockets.
#include "app/routes/anchor_routes.hpp"

#include <thread_safety/mutex.hpp>

#include "app/alerts/alerts.hpp"
#include "app/anchors/anchor_config_file.hpp"
#include "app/anchors/anchor_pose.hpp"
#include "app/config_number.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/broker_reports.hpp"
#include "app/pipeline/pipeline.hpp"
#include "routes/anchor_request_body.hpp"
#include "routes/udp_link_routes.hpp"

namespace app {
namespace {

using nlohmann::ordered_json;

// What is wrong with a configuration body, or nothing.
std::optional<std::string> configuration_flaw(const ordered_json& body) {
    if (!body.contains("mac")) return "Missing \"mac\"";
    if (!body["mac"].is_string()) return "\"mac\" must be a text";
    if (!body.contains("config")) return "Missing \"config\"";
    if (!body["config"].is_object() && !body["config"].is_null()) {
        return "\"config\" must be an object or null";
    }
    if (body["config"].is_object() && body["config"].contains("floor")) {
        const auto& floor = body["config"]["floor"];
        if (!floor.is_number_integer() || floor.get<std::int64_t>() < -kMaxFloorLevel ||
            floor.get<std::int64_t>() > kMaxFloorLevel) {
            return "\"floor\" must be a whole number from " + std::to_string(-kMaxFloorLevel) +
                   " to " + std::to_string(kMaxFloorLevel);
        }
    }
    // A stored NaN or infinity would fail every calculation pass from then on.
    if (auto key = non_finite_key(body["config"])) {
        return "\"" + *key + "\" must be a finite number";
    }
    return std::nullopt;
}

json_answer list_anchors(pipeline& state) {
    auto entries = ordered_json::array();
    thread_safety::mutex_lock lock(state.uartMutex);
    for (const auto held = state.anchors.snapshot(); const auto& anchor : *held) {
        std::string mac = anchor->mac;
        if (anchor->spa() != nullptr) {
            try {
                mac = get_mac_address(*anchor);
            } catch (const std::exception& error) {
                console_logger("routes")->error("{}: /api/anchors MAC query: {}", anchor->com(),
                                                error.what());
                mac = NO_MAC_ADDRESS;
            }
        }
        const auto config = anchor->config();
        entries.push_back({{"com", anchor->com()},
                           {"config", config ? *config : ordered_json(nullptr)},
                           {"mac", mac}});
    }
    return {restinio::status_ok(), {{"success", true}, {"anchors", std::move(entries)}}};
}

}  // namespace

json_answer configure_anchor(pipeline& state, const ordered_json& body) {
    console_logger("routes")->debug("/api/anchor: {}", body.dump());
    const auto snapshot = state.anchors.snapshot();
    if (snapshot->empty()) {
        return {restinio::status_unprocessable_entity(),
                {{"success", false}, {"message", "Need to detect Anchors first"}}};
    }
    const auto& mac = body.at("mac").get_ref<const std::string&>();
    const auto& config = body.at("config");
    for (const auto& anchor : *snapshot) {
        if (anchor->mac == mac) {
            anchor->set_config(config.is_null() ? std::nullopt : std::optional(config));
        }
    }
    if (!save_anchor_config(state.anchors))
        return failure_answer("Unable to save the anchor configuration");
    return {restinio::status_ok(), {{"success", true}}};
}

json_answer clear_anchors(pipeline& state) {
    const auto log = console_logger("routes");
    if (state.flags.use_serial) {
        thread_safety::mutex_lock lock(state.uartMutex);
        for (const auto held = state.anchors.snapshot(); const auto& anchor : *held) {
            if (anchor->spa() == nullptr) continue;
            log->debug("/api/clear Closing {}", anchor->com());
            try {
                anchor->spa()->close();
            } catch (const std::exception&) {
                // Gone already.
            }
        }
    }
    state.anchors.clear();
    // The old anchors' positions are not shown as live; their tag buffers went with them.
    state.coordinates.clear();
    if (!delete_anchor_config()) {
        return failure_answer(
            "Not saved: anchor_config.txt could not be deleted; the anchors come back at the next "
            "start");
    }
    log->debug("/api/clear Anchors cleared");
    return {restinio::status_ok(), {{"success", true}}};
}

// A scan of the broker link that found nothing while the link is down says so: the likeliest
// reason.
static void add_broker_problem(ordered_json& answer, const pipeline& state,
                               const alert_board& alerts) {
    if (!state.broker_reports.is_link_on()) return;
    const auto anchors = answer.find("anchors");
    const auto message = answer.find("message");
    if (anchors == answer.end() || !anchors->empty() || message == answer.end() ||
        !message->is_string()) {
        return;
    }
    for (const auto& item : alerts.active()) {
        if (item.kind == "mqtt_down") *message = message->get<std::string>() + "; " + item.detail;
    }
}

ordered_json scanAnchors(pipeline& state) {
    return to_json(rescan_anchors(state.anchors, rescan_links_of(state)));
}

void register_anchor_routes(web_application& web) {
    auto& router = web.router();
    auto& worker = web.worker();
    auto& state = web.pipeline();

    router.http_get("/api/rescan", [&web, &worker, &state](request_handle request, route_params) {
        return post_to_link_worker(worker, request, [&web, &state] {
            auto answer = scanAnchors(state);
            add_broker_problem(answer, state, web.services().alerts);
            return json_answer{restinio::status_ok(), std::move(answer)};
        });
    });

    router.http_post("/api/anchor", [&worker, &state](request_handle request, route_params) {
        auto body = read_anchor_request_body(request);
        if (!body.rejection) {
            if (auto flaw = configuration_flaw(body.object)) body.rejection = failure_answer(*flaw);
        }
        if (body.rejection) return send_json(request, *body.rejection);
        return post_to_link_worker(worker, request, [&state, object = std::move(body.object)] {
            return configure_anchor(state, object);
        });
    });

    router.http_get("/api/anchors", [&worker, &state](request_handle request, route_params) {
        return post_to_link_worker(worker, request, [&state] { return list_anchors(state); });
    });

    router.http_get("/api/clear", [&worker, &state](request_handle request, route_params) {
        return post_to_link_worker(worker, request, [&state] { return clear_anchors(state); });
    });

    register_udp_link_routes(web);
}

}  // namespace app
