#include "app/configfile.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/atomic_file.hpp"
#include "app/cluster/cluster_settings.hpp"
#include "app/logging.hpp"
#include "app/mqtt/mqtt_settings.hpp"
#include "app/number_text.hpp"
#include "app/omlox/push_settings.hpp"
#include "app/pipeline/health_settings.hpp"
#include "app/pipeline/reading_settings.hpp"
#include "app/site/coverage.hpp"
#include "app/tracking/tracking_settings.hpp"
#include "app/zones/zone_settings.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = console_logger("config", spdlog::level::debug);
    return logger;
}

constexpr std::array<std::string_view, 6> kUserInterfaceFolders = {
    "../../public", "../public", "public", "../../build", "../build", "build"};
constexpr std::array<std::string_view, 5> kFloorPlanFolders = {
    "../../floor_plans", "../floor_plans", "floor_plans", "public/floor_plans",
    "../public/floor_plans"};
constexpr std::array<std::string_view, 8> kAcceptedFormats = {"png", "jpg", "jpeg", "tiff",
                                                              "tif", "bmp", "gif",  "ppm"};

// The first candidate that is a folder, or the working folder itself.
template <std::size_t N>
std::string first_folder(const std::array<std::string_view, N>& candidates) {
    for (const auto candidate : candidates) {
        std::error_code error;
        if (fs::is_directory(fs::path(candidate), error)) return std::string(candidate);
    }
    return ".";
}

std::string absolute_text(const fs::path& path) {
    std::string text = fs::absolute(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A folder opens like a file but yields no bytes: it counts as a plan that cannot be opened.
bool readable(const std::string& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) return false;
    return std::ifstream(path, std::ios::binary).is_open();
}

// The configuration object held in the file, or nothing when it is missing, unreadable, not JSON
// or not a JSON object.
std::optional<ordered_json> read_config_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        auto config = ordered_json::parse(in);
        if (!config.is_object()) return std::nullopt;
        return config;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Moves a configuration file that could not be used out of the way, so that writing the defaults
// does not destroy what the user had in it.
bool keep_unusable_config(const std::string& file) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return true;
    const std::string backup = file + ".bak";
    fs::rename(file, backup, error);
    if (error) {
        log()->critical("Unable to keep the unusable configuration file '{}' as '{}': {}", file,
                        backup, error.message());
        return false;
    }
    log()->warn("Kept the unusable configuration file as '{}'", backup);
    return true;
}

// Settings newer than many configuration files: each is added with its default when the file
// lacks it, so an existing file keeps working and then shows the setting. True when one was added.
bool add_missing_settings(ordered_json& config) {
    static const auto kNewerSettings = std::to_array<std::string_view>({
        "udp_bind_address",
        "allowed_hosts",
        "allowed_origins",
        "trusted_proxies",
        "read_only_remote",
        "engine_log",
        "log_max_mib",
        "log_keep_files",
        "anchor_silent_s",
        "tag_stale_s",
        "tag_lost_s",
        "tag_forget_s",
        "max_tags",
        "max_scan_anchors",
        "mqtt",
        "run_without_clients",
        "history",
        "tracking",
        "calibration_window_s",
        "zones",
        "cluster",
        "solve_with",
        "angle_max_age_ms",
        "min_anchors",
        "floor_switch_ms",
        "calibration_alert_deg",
        "reading_threads",
        "omlox",
    });
    const ordered_json defaults = get_default_config();
    bool added = false;
    for (const auto key : kNewerSettings) {
        const std::string name(key);
        if (config.contains(name)) continue;
        config[name] = defaults.at(name);
        log()->info("Added the setting \"{}\" with its default {}", name, config[name].dump());
        added = true;
    }
    // Newer keys of sections that files already have; a section that is no object is left to
    // its own reader's complaint.
    static const std::pair<std::string_view, std::string_view> kNewerSectionKeys[] = {
        {"cluster", "partitions"},
        {"cluster", "max_partitions"},
        {"mqtt", "backup_urls"},
    };
    for (const auto& [section_key, key] : kNewerSectionKeys) {
        const auto found = config.find(std::string(section_key));
        const std::string name(key);
        if (found == config.end() || !found->is_object() || found->contains(name)) continue;
        auto& section = *found;
        section[name] = defaults.at(std::string(section_key)).at(name);
        log()->info("Added the setting \"{}\".\"{}\" with its default {}", section_key, name,
                    section[name].dump());
        added = true;
    }
    return added;
}

std::optional<appconfig> load_config_once(const start_folders& folders, bool reload_settings) {
    const std::string ui_folder =
        folders.user_interface.value_or(first_folder(kUserInterfaceFolders));
    const std::string floor_plan_folder =
        folders.floor_plans.value_or(first_folder(kFloorPlanFolders));
    const std::string static_folder = absolute_text(ui_folder);

    std::error_code error;
    if (!fs::is_regular_file(fs::path(static_folder) / "index.html", error)) {
        log()->critical("Unable to locate / of html directory in '{}'", static_folder);
        return std::nullopt;
    }
    log()->debug("html_public_path='{}' in '{}'", ui_folder, static_folder);
    const std::string floor_plans = absolute_text(floor_plan_folder);
    log()->debug("floor_plans='{}' in '{}'", floor_plan_folder, floor_plans);

    const std::string default_floor_plan =
        absolute_text(fs::path(floor_plans) / DEFAULT_FLOOR_PLAN);
    log()->debug("default_floor_plan='{}' in '{}'", DEFAULT_FLOOR_PLAN, default_floor_plan);
    if (!readable(default_floor_plan)) {
        log()->critical("Default floorplan not found: {}'", default_floor_plan);
        return std::nullopt;
    }

    const std::string root_folder = floor_plan_folder + "/..";
    const std::string root_path = absolute_text(root_folder);
    log()->debug("root_path='{}' in '{}'", root_folder, root_path);
    const std::string config_file = absolute_text(fs::path(root_path) / "config.json");

    bool using_defaults = false;
    // Newer settings added to a file that needs no repair: written, without the repair's messages
    // and its second load.
    bool settings_added = false;
    bool file_unusable = false;
    ordered_json config;
    if (auto loaded = read_config_file(config_file)) {
        config = std::move(*loaded);
        log()->info("Configuration loaded from {}'", config_file);
        settings_added = add_missing_settings(config);
    } else {
        log()->error("Unable to load configuration from {}, using defaults", config_file);
        config = get_default_config();
        using_defaults = true;
        file_unusable = true;
    }

    std::string current_floor_plan = config.at("current_floor_plan").get<std::string>();
    if (readable(current_floor_plan)) {
        log()->info("Loading floorplan: '{}'", current_floor_plan);
    } else {
        log()->error("Floorplan not found: '{}', using default", current_floor_plan);
        current_floor_plan = default_floor_plan;
        config["current_floor_plan"] = current_floor_plan;
        using_defaults = true;
    }

    const auto image = verify_image(current_floor_plan);
    if (!image) {
        log()->critical("Invalid floor plan file '{}'", current_floor_plan);
        return std::nullopt;
    }
    const int width = static_cast<int>(image->width);
    const int height = static_cast<int>(image->height);

    if (auto replacement =
            check_image_size(width, height, config.at("floor_plan_size_x").get<double>(),
                             config.at("floor_plan_size_y").get<double>())) {
        config["floor_plan_size_x"] = replacement->floor_plan_size_x;
        config["floor_plan_size_y"] = replacement->floor_plan_size_y;
        using_defaults = true;
    }

    if (using_defaults) {
        if (file_unusable && !keep_unusable_config(config_file)) return std::nullopt;
        try {
            write_file_atomically(config_file, config.dump());
        } catch (const std::exception&) {
            log()->critical("Unable to write defaults to configuration file '{}'", config_file);
            return std::nullopt;
        }
        log()->info("Configuration sucessfully written to '{}'", config_file);
        if (reload_settings) {
            log()->info("Reloading configuration...");
            return load_config_once(folders, false);
        }
    } else if (settings_added) {
        try {
            write_file_atomically(config_file, config.dump());
            log()->info("Wrote the added settings to '{}'", config_file);
        } catch (const std::exception& write_error) {
            // The file itself is sound; the defaults hold in memory.
            log()->warn("Could not write the added settings to '{}': {}", config_file,
                        write_error.what());
        }
    }

    appconfig record;
    record.floorplan_image_size = {width, height};
    record.floor_plan_size_x = config.at("floor_plan_size_x").get<double>();
    record.floor_plan_size_y = config.at("floor_plan_size_y").get<double>();
    record.floor_plans = floor_plans;
    record.config_file_name = config_file;
    record.current_floor_plan = config.at("current_floor_plan").get<std::string>();
    record.config = std::move(config);
    record.static_folder = static_folder;
    return record;
}

}  // namespace

ordered_json get_default_config() {
    ordered_json config = ordered_json::object();
    config["current_floor_plan"] = DEFAULT_FLOOR_PLAN;
    config["floor_plan_size_x"] = 0;
    config["floor_plan_size_y"] = 0;
    config["use_orvane"] = false;
    config["use_pelcor"] = true;
    config["use_udp"] = false;
    config["use_serial"] = true;
    config["logging"] = false;
    config["udp_port"] = 54444;
    config["udp_bind_address"] = "0.0.0.0";
    config["use_websocket"] = false;
    add_default_health_settings(config);
    add_default_coverage_settings(config);
    add_default_reading_settings(config);
    config["kivotra_url"] = AOA_DEFAULT_KIVOTRA_URL;
    config["kivotra_service_url"] = AOA_DEFAULT_KIVOTRA_SERVICE_URL;
    // Reaching the server through a reverse proxy; the defaults admit only this computer.
    config["allowed_hosts"] = ordered_json::array();
    config["allowed_origins"] = ordered_json::array();
    config["trusted_proxies"] = ordered_json::array();
    config["read_only_remote"] = false;
    config["engine_log"] = true;
    config["log_max_mib"] = 64;
    config["log_keep_files"] = 3;
    config["mqtt"] = to_json(mqtt_settings{});
    config["run_without_clients"] = false;
    config["history"] = {{"enabled", true},
                         {"history_interval_ms", 1000},
                         {"history_days", 30},
                         {"backend", "sqlite"},
                         {"url", "postgresql://127.0.0.1:5432/aoa"}};
    config["tracking"] = default_tracking_settings();
    config["calibration_window_s"] = 600;
    config["zones"] = default_zone_settings();
    config["cluster"] = default_cluster_settings();
    config["omlox"] = omlox::default_push_settings();
    return config;
}

std::optional<image_info> verify_image(const std::string& path) {
    image_info image;
    try {
        image = decode_image(path);
    } catch (const std::exception& error) {
        log()->warn("Floorplan '{}' damaged", path);
        log()->debug("Floorplan '{}': {}", path, error.what());
        return std::nullopt;
    }
    std::string format = image.format;
    std::transform(format.begin(), format.end(), format.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(kAcceptedFormats.begin(), kAcceptedFormats.end(), format) ==
        kAcceptedFormats.end()) {
        log()->warn("Floorplan '{}' unknown format '{}'", path, image.format);
        return std::nullopt;
    }
    log()->debug("Floorplan format '{}' ok", image.format);
    if (image.width < static_cast<std::size_t>(FLOORPLAN_MIN_WIDTH)) {
        log()->warn("Floorplan too thin: {}", image.width);
        return std::nullopt;
    }
    if (image.height < static_cast<std::size_t>(FLOORPLAN_MIN_HEIGHT)) {
        log()->warn("Floorplan too short: {}", image.height);
        return std::nullopt;
    }
    log()->debug("Floorplan image size ({}, {}) ok", image.width, image.height);
    return image;
}

std::optional<floor_plan_size> check_image_size(int image_width, int image_height, double x,
                                                double y) {
    const double aspect_ratio = static_cast<double>(image_width) / image_height;
    log()->info("Floorplan image aspect ratio w:h {}", fixed(aspect_ratio, 3));

    bool acceptable = true;
    if (x < FLOORPLAN_MIN_SIDE) {
        log()->warn("Invalid floor plan x size {}", fixed(x, 2));
        acceptable = false;
    }
    if (y < FLOORPLAN_MIN_SIDE) {
        log()->warn("Invalid floor plan y size {}", fixed(y, 2));
        acceptable = false;
    }
    if (acceptable) {
        const double deviation = (x / y) / aspect_ratio;
        if (deviation < 1.0 - ASPECT_RATIO_TOLERANCE || deviation > 1.0 + ASPECT_RATIO_TOLERANCE) {
            log()->warn(
                "Image aspect ratio {} does not match configured floor_plan aspect ratio {}",
                fixed(aspect_ratio, 3), fixed(x / y, 3));
            acceptable = false;
        }
    }
    if (acceptable) return std::nullopt;

    // The pixel count to the nearest ten, taken as metres.
    floor_plan_size size;
    size.floor_plan_size_x = round_to(image_width / 100.0, 1) * 100;
    size.floor_plan_size_y = round_to(image_height / 100.0, 1) * 100;
    size.floor_plan_aspect_ratio = round_to(aspect_ratio, 3);
    log()->info("Calculated new floor plan size to {} x {} m with aspect ratio {}",
                fixed(size.floor_plan_size_x, 1), fixed(size.floor_plan_size_y, 1),
                fixed(size.floor_plan_aspect_ratio, 3));
    return size;
}

std::optional<appconfig> load_config(bool reload_settings) {
    return load_config(start_folders{}, reload_settings);
}

std::optional<appconfig> load_config(const start_folders& folders, bool reload_settings) {
    try {
        return load_config_once(folders, reload_settings);
    } catch (const std::exception& error) {
        // A key that start-up reads is missing or has the wrong type.
        log()->critical("Unable to load configuration: {}", error.what());
        return std::nullopt;
    }
}

bool replace_configfile_element(appconfig& record, const std::string& key, ordered_json value) {
    record.config[key] = std::move(value);
    try {
        write_file_atomically(record.config_file_name, record.config.dump());
        return true;
    } catch (const std::exception& error) {
        log()->error("replace_configfile_element Unable to update configuration file {}",
                     error.what());
        return false;
    }
}

}  // namespace app
