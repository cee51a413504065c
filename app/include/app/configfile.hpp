#pragma once
// configfile: finds the server's folders, loads and repairs "config.json", checks the floor plan
// and builds the application configuration record (`appconfig`) that the request handlers read.
// Messages go to the console logger "config" at level debug.

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/floor_plan_image.hpp"

namespace app {

inline constexpr const char* DEFAULT_FLOOR_PLAN = "floor_plan_demo_6x6.png";
inline constexpr int FLOORPLAN_MIN_WIDTH = 50;     // pixels
inline constexpr int FLOORPLAN_MIN_HEIGHT = 50;    // pixels
inline constexpr double FLOORPLAN_MIN_SIDE = 0.1;  // metres
inline constexpr double ASPECT_RATIO_TOLERANCE = 0.05;

// The application configuration record. After start-up it is read and changed only on the link
// worker thread; `config` is the truth that every write of "config.json" writes whole.
struct appconfig {
    std::pair<int, int> floorplan_image_size{0, 0};  // pixels (width, height)
    double floor_plan_size_x = 0.0;                  // metres
    double floor_plan_size_y = 0.0;                  // metres
    std::string floor_plans;                         // absolute folder
    std::string config_file_name;                    // absolute path of "config.json"
    std::string current_floor_plan;                  // as held in "current_floor_plan"
    nlohmann::ordered_json config;
    std::string static_folder;                           // absolute user-interface folder
    std::optional<double> floorplan_image_aspect_ratio;  // width / height, after an upload
};

// A floor-plan size derived from the image when the configured one does not fit it.
struct floor_plan_size {
    double floor_plan_size_x = 0.0;        // metres
    double floor_plan_size_y = 0.0;        // metres
    double floor_plan_aspect_ratio = 0.0;  // image width / height, 3 decimals
};

// Folders that start-up takes as given instead of searching for them from the working directory
// (an installed server's user interface and its data folder's floor plans). Unset: the search.
struct start_folders {
    std::optional<std::string> user_interface;
    std::optional<std::string> floor_plans;
};

// The configuration object of a first start, keys in file order.
nlohmann::ordered_json get_default_config();

// The image's size and format when it is a whole image of an accepted format, at least
// FLOORPLAN_MIN_WIDTH x FLOORPLAN_MIN_HEIGHT pixels; otherwise nothing (and a warning).
std::optional<image_info> verify_image(const std::string& path);

// Nothing when a floor plan of x by y metres fits an image of that many pixels (both sides at least
// 0.1 m, aspect ratios within 5 %); otherwise the size taken from the pixel counts.
std::optional<floor_plan_size> check_image_size(int image_width, int image_height, double x,
                                                double y);

// Loads "config.json" (relative to the working directory's folders), repairs and rewrites it when
// needed and, after a rewrite, loads it once more when `reload_settings` is set. Nothing on a
// fatal problem, which is logged at critical level.
std::optional<appconfig> load_config(bool reload_settings = true);
// The same with the folders given in `folders` taken as they are.
std::optional<appconfig> load_config(const start_folders& folders, bool reload_settings = true);

// Sets `key` in `record.config` and rewrites "config.json" from it. False (and an error logged)
// when the file cannot be written; the in-memory change stays either way.
bool replace_configfile_element(appconfig& record, const std::string& key,
                                nlohmann::ordered_json value);

}  // namespace app
