// The anchor set-up and the run. The run checks everything it can before it takes the connected
// anchors' serial channels: a run that fails early leaves the channels with the anchors that hold
// them, so the user can try again after publishing a corrected model.
#include <algorithm>
#include <cctype>
#include <set>

#include "app/orvane/cloud_client.hpp"
#include "cloud_messages.hpp"

namespace app::orvane {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "angleMin" and "angleMax" must be present and neither zero, null nor empty.
bool limit_set(const nlohmann::ordered_json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || found->is_null()) return false;
    if (found->is_number()) return found->get<double>() != 0;
    if (found->is_string()) {
        const auto text = found->get<std::string>();
        return !text.empty() && text != "0";
    }
    return !found->empty();
}

nlohmann::ordered_json anchor_failure(const std::string& message) {
    return {{"anchors", nlohmann::ordered_json::array()}, {"message", message}, {"success", false}};
}

}  // namespace

nlohmann::ordered_json cloud_client::set_up_anchors() {
    if (!customer()) return failure(NOT_LOGGED_IN);
    scan_anchors_callback scan;
    {
        thread_safety::mutex_lock lock(mutex_);
        scan = scan_anchors_;
    }
    if (!scan) return {{"success", false}, {"nbrAnchors", 0}};
    auto result = scan();
    if (!result) return {{"success", false}, {"nbrAnchors", 0}};
    const auto count = result->anchors.size();
    if (!result->success) return {{"success", false}, {"nbrAnchors", count}};
    // The customer may have changed during the scan; the entries belong to the current one.
    thread_safety::mutex_lock lock(mutex_);
    if (!customer_) return failure(NOT_LOGGED_IN);
    customer_->connected_anchors = std::move(result->anchors);
    return {{"success", true}, {"nbrAnchors", count}};
}

nlohmann::ordered_json cloud_client::run(const nlohmann::json& building) {
    const auto current = customer();
    if (!current) return failure(NOT_LOGGED_IN);
    std::string token;
    {
        thread_safety::mutex_lock lock(mutex_);
        current->selectedBuilding = building;
        token = current->bearer_token;
    }

    // 1. The published building model.
    static const char* kNotFetched = "Could not fetch config file";
    if (!building.is_object() || !building.contains("id")) return failure(kNotFetched);
    const auto place = text_value(building["id"]);
    if (!place) return failure(kNotFetched);
    nlohmann::ordered_json bluetooth;
    try {
        const auto answer = call("GET", "/place/" + path_segment(*place), token);
        const auto detail = json_of(answer.body);
        if (!answer.ok() || !detail) return failure(kNotFetched);
        const auto positioning =
            detail->value("/building/positioning"_json_pointer, nlohmann::ordered_json());
        if (!positioning.is_object() || !positioning.contains("publishedbuildingmodel")) {
            return failure(kNotFetched);
        }
        if (positioning["publishedbuildingmodel"].empty()) {
            return failure(
                "No published building model for this building. Please publish before running");
        }
        if (positioning.value("nbrBuildingModels", nlohmann::ordered_json()) == 0) {
            return failure(
                "There are no building models for this building. Create one, and publish it "
                "before running");
        }
        bluetooth =
            detail->value("/building/itemgroups/bluetooth"_json_pointer, nlohmann::ordered_json());
        if (!bluetooth.is_array()) return failure(kNotFetched);
    } catch (const cloud_unreachable& error) {
        return failure(std::string(kNotFetched) + ": " + error.what());
    }

    // 2. One anchor per model record, matched to the connected anchors by MAC address.
    for (const auto& record : bluetooth) {
        if (!record.is_object() || !limit_set(record, "angleMin") ||
            !limit_set(record, "angleMax")) {
            return anchor_failure(
                "Anchors in building model is not correctly configured. Check your published "
                "building model");
        }
    }
    thread_safety::mutex_lock lock(mutex_);
    if (customer_ != current) return failure(NOT_LOGGED_IN);
    auto& connected = current->connected_anchors;
    std::vector<std::pair<const nlohmann::ordered_json*, connected_anchor*>> matches;
    for (const auto& record : bluetooth) {
        const auto mac = record.value("macAddress", nlohmann::ordered_json());
        if (!mac.is_string()) continue;
        for (auto& entry : connected) {
            // The model's addresses come in lower case; only the device's may differ.
            if (lower(entry.mac) == mac.get_ref<const std::string&>()) {
                matches.emplace_back(&record, &entry);
            }
        }
    }
    std::set<const connected_anchor*> distinct;
    for (const auto& match : matches) distinct.insert(match.second);
    if (matches.size() != bluetooth.size() || distinct.size() != matches.size()) {
        return anchor_failure(
            "Connected anchors does not match the anchors in the published building model");
    }
    if (matches.size() <= REFERENCE_ANCHOR_INDEX) {
        return anchor_failure("The published building model has " + std::to_string(matches.size()) +
                              " anchors, but positioning needs at least 3");
    }
    for (const auto& [record, entry] : matches) {
        if (entry->channel_taken) {
            return anchor_failure(
                "The connected anchors were handed to an earlier run. Set up the anchors again "
                "before running");
        }
    }
    try {
        // A trial without channels: a record that cannot be placed fails before any is taken.
        std::vector<std::shared_ptr<OrvaneAnchor>> trial;
        for (const auto& [record, entry] : matches) {
            trial.push_back(std::make_shared<OrvaneAnchor>(nullptr, *record));
        }
        OrvanePositionCreator{std::move(trial)};
    } catch (const std::exception& error) {
        return anchor_failure(
            std::string("Anchors in building model is not correctly configured. Check your "
                        "published building model: ") +
            error.what());
    }
    // The channels are taken outside the state lock: taking one waits for uartMutex.
    std::vector<std::function<std::unique_ptr<qelvar_serial::SPA>()>> takers;
    for (const auto& [record, entry] : matches) {
        takers.push_back(entry->take_channel);
        if (entry->take_channel) entry->channel_taken = true;
    }
    const auto service_token = current->service_token;
    const auto run_engine = run_engine_;
    lock.unlock();

    std::vector<std::shared_ptr<OrvaneAnchor>> made;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        auto channel = takers[i] ? takers[i]() : nullptr;
        made.push_back(std::make_shared<OrvaneAnchor>(std::move(channel), *matches[i].first));
    }

    // 3. The position creator, reported through from now on.
    auto next = std::make_shared<run_state>();
    next->creator = std::make_shared<const OrvanePositionCreator>(made);
    next->service_token = service_token;
    next->building_id = building.value("buildingId", nlohmann::ordered_json());
    {
        thread_safety::mutex_lock relock(mutex_);
        run_ = std::move(next);
    }

    // 4. Positioning with the new anchors.
    const auto started = run_engine ? run_engine(made) : std::nullopt;
    if (!started || !*started) {
        return failure("Could not start positioning engine, refresh page or restrt server");
    }
    return {{"success", true}, {"message", "Orvane config fetch succeeded"}};
}

std::shared_ptr<const OrvanePositionCreator> cloud_client::position_creator() const {
    thread_safety::mutex_lock lock(mutex_);
    return run_ ? run_->creator : nullptr;
}

}  // namespace app::orvane
