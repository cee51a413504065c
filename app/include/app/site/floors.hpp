#pragma once
// site_floors: the floors of a site. The ground floor (level 0) is the plan of the settings
// ("current_floor_plan", "floor_plan_size_x", "floor_plan_size_y"); every other floor has its own
// plan image, size in metres and elevation (height of its floor above the ground). Kept in
// "floors.json" in the data folder, written whole (atomically) at each change: the ground floor's
// name and elevation, and the other floors. At most kMaxFloors floors, levels from
// -kMaxFloorLevel to kMaxFloorLevel.
//
// The handlers change it one at a time on the link worker; its lock lets any thread read it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <thread_safety/mutex.hpp>

namespace app {

inline constexpr std::size_t kMaxFloors = 32;
inline constexpr const char* FLOORS_FILE = "floors.json";

struct floor_info {
    int level = 0;
    std::string name;
    double size_x = 0;  // metres
    double size_y = 0;
    double elevation = 0;  // metres above the ground
    std::string plan;      // file name of its plan image in the floor-plan folder; "" for none

    // {"level", "name", "size_x", "size_y", "elevation", "plan"}
    nlohmann::ordered_json to_json() const;
};

class site_floors {
  public:
    explicit site_floors(std::filesystem::path file);

    // Reads the file. A missing file leaves the ground floor alone; an unusable one is reported
    // on the console and left in place (kept as it is until the next change).
    void load();

    // Every floor in level order, the ground floor's size and plan taken from `ground`.
    std::vector<floor_info> floors(const floor_info& ground) const;
    // The floor of `level` other than the ground floor, or nothing.
    std::optional<floor_info> find(int level) const;

    // The changes answer the reason they are refused, or nothing when done and saved. A file that
    // cannot be written throws std::system_error and leaves everything as it was.
    // A new floor from {"level", "name", "size_x", "size_y", "elevation" (optional)}.
    std::optional<std::string> add(const nlohmann::ordered_json& body);
    // Changes any of "name", "size_x", "size_y" and "elevation" of `level`; for the ground floor
    // only "name" and "elevation" (its size is a setting).
    std::optional<std::string> change(int level, const nlohmann::ordered_json& body);
    std::optional<std::string> remove(int level);
    // The floor's plan image is now `plan` (a file name in the floor-plan folder).
    std::optional<std::string> set_plan(int level, const std::string& plan);

  private:
    struct state {
        std::string ground_name = "Ground floor";
        double ground_elevation = 0;
        std::vector<floor_info> floors;  // level order, without the ground floor
    };
    void save(const state& next) REQUIRES(mutex_);

    const std::filesystem::path file_;
    mutable thread_safety::mutex mutex_;
    state state_ GUARDED_BY(mutex_);
};

// Reads a level from a path segment or query ("-1", "2"): nothing unless a whole number in range.
std::optional<int> floor_level(std::string_view text);

}  // namespace app
