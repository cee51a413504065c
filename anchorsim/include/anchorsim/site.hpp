#pragma once
// A building for the simulator: floors, anchors placed on them with their poses, ranges and
// fields of view, and tags that walk closed paths through the rooms and over stairs. Read from
// a JSON site file (anchorsim --site FILE; the format is in the README).
//
// Every floor shares one horizontal frame (the floors stand on top of each other); an anchor's
// and a waypoint's z is above its own floor, whose "elevation" is its height above the ground.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace anchorsim {

// A site file that cannot be used; the message names the file, the entry and what is wrong.
class SiteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SiteFloor {
    int level = 0;
    std::string name;
    double size_x = 0;  // metres
    double size_y = 0;
    double elevation = 0;  // metres above the ground
};

struct SiteAnchor {
    std::string id;   // 12 hex digits, as reports carry it
    std::string mac;  // the MAC text form, XX:XX:XX:XX:XX:XX
    int floor = 0;    // level
    double x = 0, y = 0, z = 0;
    // As the server's anchor configuration has them: heading from +x towards +y, and tilt, in
    // degrees.
    double azimuth = 0;
    double tilt = 0;
    double range = 0;  // metres
    // The whole opening angle of the cone about the anchor's facing in which it hears, degrees.
    double field_of_view = 0;
};

struct Waypoint {
    int floor = 0;
    double x = 0, y = 0;
};

struct SiteTag {
    std::string mac;
    double speed = 0;   // metres per second along the path
    double height = 0;  // metres above the floor it walks on
    // A closed path: after the last waypoint the tag walks back to the first. A leg between
    // waypoints on two floors is a flight of stairs.
    std::vector<Waypoint> path;
};

struct Site {
    std::vector<SiteFloor> floors;  // in level order
    std::vector<SiteAnchor> anchors;
    std::vector<SiteTag> tags;

    // Throws std::out_of_range for a level the site does not have.
    const SiteFloor& floor(int level) const;
};

inline constexpr std::size_t kMaxSiteAnchors = 256;
inline constexpr std::size_t kMaxSiteTags = 100;
inline constexpr std::size_t kMaxSiteFloors = 64;
inline constexpr std::size_t kMaxPathWaypoints = 1000;

// Checks everything a run relies on; throws SiteError naming the entry ("anchors[2].mac: ...").
Site parse_site(const nlohmann::json& document);
// Reads and parses the file; the SiteError's message starts with the file's name.
Site load_site(const std::filesystem::path& file);

}  // namespace anchorsim
