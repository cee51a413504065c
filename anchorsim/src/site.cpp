#include <anchorsim/site.hpp>

#include <anchorsim/addresses.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace anchorsim {
namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw SiteError(where + ": " + what);
}

const json& member(const json& object, const std::string& where, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) fail(where, fmt::format("\"{}\" is missing", key));
    return *found;
}

double number(const json& object, const std::string& where, const char* key) {
    const json& value = member(object, where, key);
    if (!value.is_number() || !std::isfinite(value.get<double>())) {
        fail(where + "." + key, "must be a number");
    }
    return value.get<double>();
}

double number_or(const json& object, const std::string& where, const char* key, double fallback) {
    return object.contains(key) ? number(object, where, key) : fallback;
}

double positive(const json& object, const std::string& where, const char* key) {
    const double value = number(object, where, key);
    if (value <= 0) fail(where + "." + key, "must be greater than 0");
    return value;
}

int level_of(const json& object, const std::string& where, const char* key) {
    const json& value = member(object, where, key);
    if (!value.is_number_integer()) fail(where + "." + key, "must be a whole number");
    const auto level = value.get<std::int64_t>();
    if (level < -100 || level > 1000) fail(where + "." + key, "is out of range (-100 .. 1000)");
    return static_cast<int>(level);
}

const json& list(const json& object, const char* key, std::size_t most) {
    const json& value = member(object, "site", key);
    if (!value.is_array() || value.empty()) fail(key, "must be a non-empty list");
    if (value.size() > most) fail(key, fmt::format("holds more than {} entries", most));
    return value;
}

std::string entry(const char* list_name, std::size_t index) {
    return fmt::format("{}[{}]", list_name, index);
}

const json& object_at(const json& items, const char* list_name, std::size_t index) {
    if (!items[index].is_object()) fail(entry(list_name, index), "must be an object");
    return items[index];
}

// Either twelve hex digits or six pairs joined by ':'; returns the twelve digits.
std::string mac_digits(const json& object, const std::string& where) {
    const json& value = member(object, where, "mac");
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (text.size() == 17) {
        bool separated = true;
        for (std::size_t i = 2; i < 17; i += 3) separated = separated && text[i] == ':';
        if (separated) std::erase(text, ':');
    }
    const bool hex = text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                     });
    if (!hex)
        fail(where + ".mac", fmt::format("{} is not a MAC address (12 hex digits)", value.dump()));
    return text;
}

std::string mac_text(const std::string& digits) {
    std::string text;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        if (i > 0) text += ':';
        text += digits.substr(i, 2);
    }
    return text;
}

void check_inside(const SiteFloor& floor, double x, double y, const std::string& where) {
    if (x < 0 || x > floor.size_x || y < 0 || y > floor.size_y) {
        fail(where, fmt::format("({}, {}) lies outside floor {} ({} x {} m)", x, y, floor.level,
                                floor.size_x, floor.size_y));
    }
}

const SiteFloor& floor_named(const Site& site, const json& object, const std::string& where) {
    const int level = level_of(object, where, "floor");
    for (const SiteFloor& floor : site.floors) {
        if (floor.level == level) return floor;
    }
    fail(where + ".floor", fmt::format("the site has no floor {}", level));
}

std::vector<SiteFloor> parse_floors(const json& document) {
    const json& items = list(document, "floors", kMaxSiteFloors);
    std::vector<SiteFloor> floors;
    std::set<int> levels;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string where = entry("floors", i);
        const json& item = object_at(items, "floors", i);
        SiteFloor floor;
        floor.level = level_of(item, where, "level");
        if (!levels.insert(floor.level).second) {
            fail(where + ".level", fmt::format("floor {} is listed twice", floor.level));
        }
        floor.name = fmt::format("Floor {}", floor.level);
        if (item.contains("name")) {
            if (!item["name"].is_string()) fail(where + ".name", "must be a text");
            floor.name = item["name"].get<std::string>();
        }
        floor.size_x = positive(item, where, "size_x");
        floor.size_y = positive(item, where, "size_y");
        floor.elevation = number_or(item, where, "elevation", 0);
        floors.push_back(floor);
    }
    std::sort(floors.begin(), floors.end(),
              [](const SiteFloor& a, const SiteFloor& b) { return a.level < b.level; });
    for (std::size_t i = 1; i < floors.size(); ++i) {
        if (floors[i].elevation <= floors[i - 1].elevation) {
            fail("floors", fmt::format("floor {} must stand higher than floor {}", floors[i].level,
                                       floors[i - 1].level));
        }
    }
    return floors;
}

void parse_anchors(const json& document, Site& site) {
    const json& items = list(document, "anchors", kMaxSiteAnchors);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string where = entry("anchors", i);
        const json& item = object_at(items, "anchors", i);
        SiteAnchor anchor;
        anchor.id = mac_digits(item, where);
        std::string upper = anchor.id;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (!seen.insert(upper).second) fail(where + ".mac", "is listed twice");
        anchor.mac = mac_text(anchor.id);
        const SiteFloor& floor = floor_named(site, item, where);
        anchor.floor = floor.level;
        anchor.x = number(item, where, "x");
        anchor.y = number(item, where, "y");
        anchor.z = number_or(item, where, "z", 0);
        check_inside(floor, anchor.x, anchor.y, where);
        anchor.azimuth = number(item, where, "azimuthAngle");
        anchor.tilt = number_or(item, where, "tiltAngle", 0);
        if (std::fabs(anchor.tilt) > 90) fail(where + ".tiltAngle", "must lie within -90 .. 90");
        anchor.range = positive(item, where, "range");
        anchor.field_of_view = positive(item, where, "fov");
        if (anchor.field_of_view > 180) fail(where + ".fov", "must not exceed 180 degrees");
        site.anchors.push_back(anchor);
    }
}

std::string tag_id(const json& item, const std::string& where, std::size_t index) {
    if (!item.contains("mac")) return tag_mac(static_cast<int>(index) + 1);
    const json& value = item["mac"];
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    const bool plain =
        !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        });
    if (!plain)
        fail(where + ".mac",
             fmt::format("{} is not a tag id (1 to 32 letters or digits)", value.dump()));
    return text;
}

void parse_tags(const json& document, Site& site) {
    const json& items = list(document, "tags", kMaxSiteTags);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string where = entry("tags", i);
        const json& item = object_at(items, "tags", i);
        SiteTag tag;
        tag.mac = tag_id(item, where, i);
        if (!seen.insert(tag.mac).second)
            fail(where + ".mac", fmt::format("{} is listed twice", tag.mac));
        tag.speed = number_or(item, where, "speed", 1.0);
        if (tag.speed < 0) fail(where + ".speed", "must not be negative");
        tag.height = number_or(item, where, "z", 1.0);
        const json& path = member(item, where, "path");
        if (!path.is_array() || path.size() < 2)
            fail(where + ".path", "must list at least 2 waypoints");
        if (path.size() > kMaxPathWaypoints) {
            fail(where + ".path", fmt::format("holds more than {} waypoints", kMaxPathWaypoints));
        }
        for (std::size_t k = 0; k < path.size(); ++k) {
            const std::string at = fmt::format("{}.path[{}]", where, k);
            if (!path[k].is_object()) fail(at, "must be an object");
            const SiteFloor& floor = floor_named(site, path[k], at);
            const Waypoint point{floor.level, number(path[k], at, "x"), number(path[k], at, "y")};
            check_inside(floor, point.x, point.y, at);
            tag.path.push_back(point);
        }
        site.tags.push_back(tag);
    }
}

}  // namespace

const SiteFloor& Site::floor(int level) const {
    for (const SiteFloor& f : floors) {
        if (f.level == level) return f;
    }
    throw std::out_of_range(fmt::format("no floor {}", level));
}

Site parse_site(const json& document) {
    if (!document.is_object()) throw SiteError("site: must be a JSON object");
    Site site;
    site.floors = parse_floors(document);
    parse_anchors(document, site);
    parse_tags(document, site);
    return site;
}

Site load_site(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw SiteError(fmt::format("site file {}: cannot be read", file.string()));
    std::stringstream text;
    text << in.rdbuf();
    try {
        return parse_site(json::parse(text.str()));
    } catch (const json::parse_error& failure) {
        throw SiteError(
            fmt::format("site file {}: not valid JSON ({})", file.string(), failure.what()));
    } catch (const SiteError& failure) {
        throw SiteError(fmt::format("site file {}: {}", file.string(), failure.what()));
    }
}

}  // namespace anchorsim
