#include "app/zones/zone_service.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "app/atomic_file.hpp"
#include "app/logging.hpp"

namespace app {
namespace {

std::shared_ptr<spdlog::logger> log() {
    return console_logger("zones");
}

}  // namespace

zone_service::zone_service(std::filesystem::path file, zone_event_subscribers& events,
                           zone_limits limits)
    : file_(std::move(file)), events_(events), limits_(limits) {
    std::error_code missing;
    if (!std::filesystem::exists(file_, missing)) return;
    try {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) throw std::runtime_error("cannot be read");
        const auto json = nlohmann::json::parse(text.str());
        contents loaded;
        std::set<std::int64_t> ids;
        for (const auto& item : json.at("zones")) {
            zone z = zone_from_file(item);
            if (!ids.insert(z.id).second) {
                log()->error("Zones file '{}': a second zone with id {} is left out",
                             file_.string(), z.id);
                continue;
            }
            // At the largest id none is left: add() refuses instead of wrapping.
            loaded.next_id = std::max(loaded.next_id, z.id == INT64_MAX ? z.id : z.id + 1);
            loaded.zones.push_back(std::move(z));
        }
        loaded.next_id = std::max(loaded.next_id, json.value("next_id", std::int64_t{1}));
        if (loaded.zones.size() > limits_.max_zones) {
            log()->warn(
                "Zones file '{}' holds {} zones, more than \"max_zones\" ({}): none can be "
                "added until some are deleted",
                file_.string(), loaded.zones.size(), limits_.max_zones);
        }
        index_ = zone_index(loaded.zones);
        contents_ = std::move(loaded);
        log()->info("Loaded {} zones from '{}'", contents_.zones.size(), file_.string());
    } catch (const std::exception& error) {
        auto aside = file_;
        aside += ".unusable";
        std::error_code ignored;
        std::filesystem::rename(file_, aside, ignored);
        log()->error("Zones file '{}' is unusable ({}); kept as '{}', starting with no zones",
                     file_.string(), error.what(), aside.string());
    }
}

std::vector<zone> zone_service::list() const {
    thread_safety::mutex_lock lock(mutex_);
    return contents_.zones;
}

nlohmann::ordered_json zone_service::list_with_members() const {
    thread_safety::mutex_lock lock(mutex_);
    auto zones = nlohmann::ordered_json::array();
    for (const auto& z : contents_.zones) {
        auto item = zone_json(z);
        item["tags"] = membership_.members(z.id);
        zones.push_back(std::move(item));
    }
    return zones;
}

void zone_service::save(const contents& next) {
    nlohmann::ordered_json json{{"next_id", next.next_id},
                                {"zones", nlohmann::ordered_json::array()}};
    for (const auto& z : next.zones) json["zones"].push_back(zone_json(z));
    write_file_atomically(file_, json.dump(2) + "\n");
}

void zone_service::install(contents next) {
    std::vector<zone_event> gone;
    {
        thread_safety::mutex_lock lock(mutex_);
        contents_ = std::move(next);
        index_ = zone_index(contents_.zones);
        gone = membership_.forget_missing(contents_.zones);
    }
    for (const auto& event : gone) events_.publish(event);
}

zone zone_service::add(zone z) {
    thread_safety::mutex_lock change(change_mutex_);
    contents next = [&] {
        thread_safety::mutex_lock lock(mutex_);
        return contents_;
    }();
    if (next.zones.size() >= limits_.max_zones) {
        throw zone_refused("The site has " + std::to_string(next.zones.size()) +
                           " zones, the most allowed (\"zones\".\"max_zones\" in config.json)");
    }
    if (next.next_id == INT64_MAX || next.next_id < 1) {
        throw zone_refused("No zone id is left (\"next_id\" in zones.json is at its largest)");
    }
    z.id = next.next_id++;
    next.zones.push_back(z);
    save(next);
    install(std::move(next));
    return z;
}

std::optional<zone> zone_service::replace(std::int64_t id, zone z) {
    thread_safety::mutex_lock change(change_mutex_);
    contents next = [&] {
        thread_safety::mutex_lock lock(mutex_);
        return contents_;
    }();
    const auto found = std::find_if(next.zones.begin(), next.zones.end(),
                                    [id](const zone& e) { return e.id == id; });
    if (found == next.zones.end()) return std::nullopt;
    z.id = id;
    *found = z;
    save(next);
    install(std::move(next));
    return z;
}

bool zone_service::remove(std::int64_t id) {
    thread_safety::mutex_lock change(change_mutex_);
    contents next = [&] {
        thread_safety::mutex_lock lock(mutex_);
        return contents_;
    }();
    const auto found = std::find_if(next.zones.begin(), next.zones.end(),
                                    [id](const zone& e) { return e.id == id; });
    if (found == next.zones.end()) return false;
    next.zones.erase(found);
    save(next);
    install(std::move(next));
    return true;
}

void zone_service::follow(const std::vector<lean_position>& positions) {
    std::vector<zone_event> events;
    {
        thread_safety::mutex_lock lock(mutex_);
        events = membership_.update(index_, positions);
    }
    for (const auto& event : events) events_.publish(event);
}

void zone_service::forget_tags(const std::vector<std::string>& tags) {
    thread_safety::mutex_lock lock(mutex_);
    membership_.forget_tags(tags);
}

void zone_service::keep_only(const std::function<bool(std::string_view)>& known) {
    thread_safety::mutex_lock lock(mutex_);
    membership_.keep_only(known);
}

std::size_t zone_service::followed_tags() const {
    thread_safety::mutex_lock lock(mutex_);
    return membership_.tag_count();
}

}  // namespace app
