#include "app/routes/calibration_routes.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "app/calibration/calibration_service.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/routes/anchor_routes.hpp"
#include "routes/anchor_request_body.hpp"

namespace app {
namespace {

using calibration::calibration_service;
using nlohmann::ordered_json;

constexpr const char* kPoseKeys[] = {"x", "y", "z", "azimuthAngle", "tiltAngle"};

struct pose_change {
    std::string mac;
    ordered_json pose;
};

// The changes an apply body names: {"anchors": [{"mac", "after": {pose keys}}, ...]}.
std::vector<pose_change> changes_of(const ordered_json& body) {
    const auto& anchors = body.at("anchors");
    if (!anchors.is_array() || anchors.empty()) {
        throw std::invalid_argument("\"anchors\" must be a list of {\"mac\", \"after\"}");
    }
    std::vector<pose_change> changes;
    for (const auto& entry : anchors) {
        if (!entry.is_object() || !entry.contains("mac") || !entry["mac"].is_string() ||
            !entry.contains("after") || !entry["after"].is_object()) {
            throw std::invalid_argument("each of \"anchors\" must be {\"mac\", \"after\": {...}}");
        }
        for (const auto& [key, value] : entry["after"].items()) {
            if (std::find(std::begin(kPoseKeys), std::end(kPoseKeys), key) == std::end(kPoseKeys))
                throw std::invalid_argument("\"after\": unknown key \"" + key + "\"");
            if (!value.is_number() || !std::isfinite(value.get<double>()))
                throw std::invalid_argument("\"after\": \"" + key + "\" must be a finite number");
        }
        changes.push_back({entry["mac"].get<std::string>(), entry["after"]});
    }
    return changes;
}

std::vector<pose_change> changes_of(const std::vector<calibration::anchor_solution>& solution) {
    std::vector<pose_change> changes;
    for (const auto& a : solution) changes.push_back({a.mac, calibration::pose_json(a.after)});
    return changes;
}

json_answer apply_poses(pipeline& state, calibration_service& service,
                        const std::vector<pose_change>& changes) {
    if (changes.empty()) return failure_answer("No solve to apply");
    const auto snapshot = state.anchors.snapshot();
    calibration_service::replaced before;
    std::vector<ordered_json> configs;
    for (const auto& change : changes) {
        std::shared_ptr<const anchor_config> config;
        bool found = false;
        for (const auto& anchor : *snapshot) {
            if (anchor->mac != change.mac) continue;
            found = true;
            config = anchor->config();
            break;
        }
        if (!found) return failure_answer("anchor " + change.mac + ": not in the anchor list");
        if (!config) return failure_answer("anchor " + change.mac + ": not configured");
        ordered_json updated = *config;
        for (const auto& [key, value] : change.pose.items()) updated[key] = value;
        before.emplace_back(change.mac, *config);
        configs.push_back(std::move(updated));
    }
    service.keep_undo(before);
    auto applied = ordered_json::array();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        json_answer saved =
            configure_anchor(state, {{"mac", changes[i].mac}, {"config", configs[i]}});
        if (!saved.body.value("success", false)) return saved;
        applied.push_back({{"mac", changes[i].mac}, {"config", configs[i]}});
    }
    return {restinio::status_ok(), {{"success", true}, {"anchors", std::move(applied)}}};
}

json_answer undo_apply(pipeline& state, calibration_service& service) {
    const auto replaced = service.take_undo();
    if (replaced.empty()) return failure_answer("Nothing to undo");
    auto restored = ordered_json::array();
    for (const auto& [mac, config] : replaced) {
        const ordered_json record = config ? *config : ordered_json(nullptr);
        json_answer saved = configure_anchor(state, {{"mac", mac}, {"config", record}});
        if (!saved.body.value("success", false)) return saved;
        restored.push_back({{"mac", mac}, {"config", record}});
    }
    return {restinio::status_ok(), {{"success", true}, {"anchors", std::move(restored)}}};
}

// An empty body stands for {}.
anchor_request_body read_optional_body(const request_handle& request) {
    if (request->body().find_first_not_of(" \t\r\n") == std::string::npos) {
        return {ordered_json::object(), std::nullopt};
    }
    return read_anchor_request_body(request);
}

}  // namespace

void register_calibration_routes(web_application& web) {
    auto& state = web.pipeline();
    const double window_s = calibration::window_s_of(web.config().config);
    auto service = std::make_shared<calibration_service>(
        state.subscribers, state.forgotten, static_cast<std::int64_t>(window_s * 1000));
    web.keep(service);
    calibration_service* calibration = service.get();
    auto& router = web.router();

    router.http_post("/api/calibration/solve", [calibration, &state](request_handle request,
                                                                     route_params) {
        auto body = read_anchor_request_body(request);
        if (body.rejection) return send_json(request, *body.rejection);
        std::shared_ptr<calibration::solve_request> solve;
        try {
            solve = std::make_shared<calibration::solve_request>(
                calibration::read_solve_request(body.object));
        } catch (const std::invalid_argument& flaw) {
            return send_json(request, failure_answer(flaw.what()));
        }
        return post_to_link_worker(calibration->solver(), request, [calibration, &state, solve] {
            // The bearings of the last moments may still be on their way.
            calibration->flush();
            const auto outcome =
                calibration::solve_poses(calibration->store(), *state.anchors.snapshot(), *solve);
            if (outcome.success) calibration->keep_solution(outcome.anchors);
            return json_answer{restinio::status_ok(), calibration::to_json(outcome)};
        });
    });

    router.http_get("/api/calibration", [calibration](request_handle request, route_params) {
        const auto counts = calibration->store().counts();
        return send_json(
            request, {restinio::status_ok(),
                      {{"window_s", static_cast<double>(calibration->store().window_ms()) / 1000.0},
                       {"tags", counts.tags},
                       {"bearings", counts.stored},
                       {"dropped", counts.dropped + calibration->queue_dropped()}}});
    });

    router.http_post("/api/calibration/apply", [calibration, &state, &web](request_handle request,
                                                                           route_params) {
        auto body = read_optional_body(request);
        if (body.rejection) return send_json(request, *body.rejection);
        std::optional<std::vector<pose_change>> named;
        if (body.object.contains("anchors")) {
            try {
                named = changes_of(body.object);
            } catch (const std::invalid_argument& flaw) {
                return send_json(request, failure_answer(flaw.what()));
            }
        }
        return post_to_link_worker(web.worker(), request, [calibration, &state, named] {
            const auto changes = named ? *named : changes_of(calibration->last_solution());
            json_answer answer = apply_poses(state, *calibration, changes);
            // Taken once: a second apply would make the undo forget the poses before the first.
            if (!named && answer.body.value("success", false)) calibration->keep_solution({});
            return answer;
        });
    });

    router.http_post("/api/calibration/undo",
                     [calibration, &state, &web](request_handle request, route_params) {
                         return post_to_link_worker(web.worker(), request, [calibration, &state] {
                             return undo_apply(state, *calibration);
                         });
                     });
}

}  // namespace app
