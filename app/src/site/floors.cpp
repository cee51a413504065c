#include "app/site/floors.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/anchors/anchor_pose.hpp"
#include "app/atomic_file.hpp"
#include "app/logging.hpp"
#include "utf8.hpp"

namespace app {
namespace {

using nlohmann::ordered_json;

constexpr std::size_t kMaxNameBytes = 64;
constexpr double kMaxSizeMetres = 10000;
constexpr double kMaxElevationMetres = 10000;

std::optional<std::string> name_flaw(const ordered_json& value) {
    if (!value.is_string()) return "\"name\" must be a text";
    const auto& name = value.get_ref<const std::string&>();
    if (name.empty() || name.size() > kMaxNameBytes || !is_valid_utf8(name)) {
        return "\"name\" must be 1 to " + std::to_string(kMaxNameBytes) + " bytes of UTF-8 text";
    }
    return std::nullopt;
}

std::optional<std::string> size_flaw(const ordered_json& value, const char* key) {
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0.1 ||
        value.get<double>() > kMaxSizeMetres) {
        return std::string("\"") + key + "\" must be a number of metres from 0.1 to " +
               std::to_string(static_cast<int>(kMaxSizeMetres));
    }
    return std::nullopt;
}

std::optional<std::string> elevation_flaw(const ordered_json& value) {
    if (!value.is_number() || !std::isfinite(value.get<double>()) ||
        std::abs(value.get<double>()) > kMaxElevationMetres) {
        return "\"elevation\" must be a number of metres from -10000 to 10000";
    }
    return std::nullopt;
}

// The first flaw of the keys of `body` that a floor may carry; `whole` when every one is needed.
std::optional<std::string> body_flaw(const ordered_json& body, bool whole) {
    if (!body.is_object()) return "the floor must be a JSON object";
    for (const char* key : {"name", "size_x", "size_y"}) {
        if (whole && !body.contains(key)) return std::string("Missing \"") + key + "\"";
    }
    if (body.contains("name")) {
        if (auto flaw = name_flaw(body["name"])) return flaw;
    }
    for (const char* key : {"size_x", "size_y"}) {
        if (body.contains(key)) {
            if (auto flaw = size_flaw(body[key], key)) return flaw;
        }
    }
    if (body.contains("elevation")) {
        if (auto flaw = elevation_flaw(body["elevation"])) return flaw;
    }
    return std::nullopt;
}

void apply(floor_info& floor, const ordered_json& body) {
    if (body.contains("name")) floor.name = body["name"].get<std::string>();
    if (body.contains("size_x")) floor.size_x = body["size_x"].get<double>();
    if (body.contains("size_y")) floor.size_y = body["size_y"].get<double>();
    if (body.contains("elevation")) floor.elevation = body["elevation"].get<double>();
}

}  // namespace

ordered_json floor_info::to_json() const {
    return {{"level", level},   {"name", name},           {"size_x", size_x},
            {"size_y", size_y}, {"elevation", elevation}, {"plan", plan}};
}

std::optional<int> floor_level(std::string_view text) {
    int level = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [stop, error] = std::from_chars(begin, end, level);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    if (level < -kMaxFloorLevel || level > kMaxFloorLevel) return std::nullopt;
    return level;
}

site_floors::site_floors(std::filesystem::path file) : file_(std::move(file)) {}

void site_floors::load() {
    std::ifstream in(file_);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    state loaded;
    try {
        const auto content = ordered_json::parse(text.str());
        const auto& list = content.at("floors");
        if (!list.is_array() || list.size() > kMaxFloors) throw std::runtime_error("bad floors");
        for (const auto& item : list) {
            const auto level = floor_level(std::to_string(item.at("level").get<int>()));
            if (!level) throw std::runtime_error("a level out of range");
            if (*level == 0) {
                if (auto flaw = body_flaw(item, false)) throw std::runtime_error(*flaw);
                if (item.contains("name")) loaded.ground_name = item["name"];
                if (item.contains("elevation")) loaded.ground_elevation = item["elevation"];
                continue;
            }
            if (auto flaw = body_flaw(item, true)) throw std::runtime_error(*flaw);
            floor_info floor;
            floor.level = *level;
            apply(floor, item);
            if (item.contains("plan")) floor.plan = item["plan"].get<std::string>();
            if (std::any_of(loaded.floors.begin(), loaded.floors.end(),
                            [&](const floor_info& f) { return f.level == floor.level; })) {
                throw std::runtime_error("a level listed twice");
            }
            loaded.floors.push_back(std::move(floor));
        }
    } catch (const std::exception& error) {
        console_logger("routes")->error("{} is not usable and is left as it is: {}", file_.string(),
                                        error.what());
        return;
    }
    std::sort(loaded.floors.begin(), loaded.floors.end(),
              [](const floor_info& a, const floor_info& b) { return a.level < b.level; });
    thread_safety::mutex_lock lock(mutex_);
    state_ = std::move(loaded);
}

std::vector<floor_info> site_floors::floors(const floor_info& ground) const {
    thread_safety::mutex_lock lock(mutex_);
    std::vector<floor_info> all;
    all.reserve(state_.floors.size() + 1);
    floor_info zero = ground;
    zero.level = 0;
    zero.name = state_.ground_name;
    zero.elevation = state_.ground_elevation;
    const auto above = std::find_if(state_.floors.begin(), state_.floors.end(),
                                    [](const floor_info& f) { return f.level > 0; });
    all.insert(all.end(), state_.floors.begin(), above);
    all.push_back(std::move(zero));
    all.insert(all.end(), above, state_.floors.end());
    return all;
}

std::optional<floor_info> site_floors::find(int level) const {
    thread_safety::mutex_lock lock(mutex_);
    for (const auto& floor : state_.floors) {
        if (floor.level == level) return floor;
    }
    return std::nullopt;
}

void site_floors::save(const state& next) {
    auto list = ordered_json::array();
    for (const auto& floor : next.floors) list.push_back(floor.to_json());
    list.insert(list.begin(), ordered_json{{"level", 0},
                                           {"name", next.ground_name},
                                           {"elevation", next.ground_elevation}});
    write_file_atomically(file_, ordered_json{{"floors", std::move(list)}}.dump(2) + "\n");
    state_ = next;
}

std::optional<std::string> site_floors::add(const ordered_json& body) {
    if (!body.is_object() || !body.contains("level") || !body["level"].is_number_integer()) {
        return "\"level\" must be a whole number";
    }
    const auto level = floor_level(std::to_string(body["level"].get<std::int64_t>()));
    if (!level) {
        return "\"level\" must be from " + std::to_string(-kMaxFloorLevel) + " to " +
               std::to_string(kMaxFloorLevel);
    }
    if (auto flaw = body_flaw(body, true)) return flaw;
    if (body.contains("plan")) return "\"plan\" is uploaded with POST /api/floors/<level>/plan";
    thread_safety::mutex_lock lock(mutex_);
    if (*level == 0 || std::any_of(state_.floors.begin(), state_.floors.end(),
                                   [&](const floor_info& f) { return f.level == *level; })) {
        return "Floor " + std::to_string(*level) + " exists already";
    }
    if (state_.floors.size() + 1 >= kMaxFloors) {
        return "A site has at most " + std::to_string(kMaxFloors) + " floors";
    }
    floor_info floor;
    floor.level = *level;
    apply(floor, body);
    state next = state_;
    next.floors.insert(std::upper_bound(next.floors.begin(), next.floors.end(), floor,
                                        [](const floor_info& a, const floor_info& b) {
                                            return a.level < b.level;
                                        }),
                       std::move(floor));
    save(next);
    return std::nullopt;
}

std::optional<std::string> site_floors::change(int level, const ordered_json& body) {
    if (auto flaw = body_flaw(body, false)) return flaw;
    if (body.contains("level") || body.contains("plan")) {
        return "\"level\" and \"plan\" are not changed here";
    }
    thread_safety::mutex_lock lock(mutex_);
    state next = state_;
    if (level == 0) {
        if (body.contains("size_x") || body.contains("size_y")) {
            return "The ground floor's size is set with POST /api/floorplan_size";
        }
        if (body.contains("name")) next.ground_name = body["name"].get<std::string>();
        if (body.contains("elevation")) next.ground_elevation = body["elevation"].get<double>();
    } else {
        const auto found = std::find_if(next.floors.begin(), next.floors.end(),
                                        [&](const floor_info& f) { return f.level == level; });
        if (found == next.floors.end()) return "No floor " + std::to_string(level);
        apply(*found, body);
    }
    save(next);
    return std::nullopt;
}

std::optional<std::string> site_floors::remove(int level) {
    if (level == 0) return "The ground floor cannot be deleted";
    thread_safety::mutex_lock lock(mutex_);
    state next = state_;
    const auto removed =
        std::erase_if(next.floors, [&](const floor_info& f) { return f.level == level; });
    if (removed == 0) return "No floor " + std::to_string(level);
    save(next);
    return std::nullopt;
}

std::optional<std::string> site_floors::set_plan(int level, const std::string& plan) {
    thread_safety::mutex_lock lock(mutex_);
    state next = state_;
    const auto found = std::find_if(next.floors.begin(), next.floors.end(),
                                    [&](const floor_info& f) { return f.level == level; });
    if (found == next.floors.end()) return "No floor " + std::to_string(level);
    found->plan = plan;
    save(next);
    return std::nullopt;
}

}  // namespace app
