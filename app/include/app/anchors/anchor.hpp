#pragma once
// Anchor: the server's record of one connected anchor (its serial channel, configuration and
// direction-finding state; its tag buffers are the pipeline's, see pipeline/tag_buffers.hpp);
// OrvaneAnchor: an anchor placed by the cloud building model, in the model's metric frame (x east,
// y north, z up).
//
// Threads: the configuration is swapped whole under the record's own lock, so the reading loop
// always sees one complete record; the channel is used under uartMutex whenever the reading loop
// may run.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qelvar_serial/spa.hpp>
#include <thread_safety/mutex.hpp>

#include "app/anchors/anchor_health.hpp"
#include "app/anchors/anchor_pose.hpp"

namespace app {

// The JSON object the browser sets for one anchor ("x", "y", "z", "azimuthAngle", "tiltAngle",
// "angleMin", "angleMax", and any other key kept as received); for a cloud anchor its model record.
using anchor_config = nlohmann::ordered_json;

class Anchor : public std::enable_shared_from_this<Anchor> {
  public:
    // `spa` may be null (an anchor heard over UDP); the record owns it and closes it at the end.
    Anchor(std::unique_ptr<qelvar_serial::SPA> spa, std::optional<anchor_config> config);
    virtual ~Anchor();
    Anchor(const Anchor&) = delete;
    Anchor& operator=(const Anchor&) = delete;

    // The serial channel, or null.
    qelvar_serial::SPA* spa() const noexcept { return spa_.get(); }
    // The channel's port name, or "" without a channel.
    std::string com() const;
    // Hands the channel over (to the OrvaneAnchor of a cloud run); the record keeps none. Hold
    // uartMutex while the reading loop may run.
    std::unique_ptr<qelvar_serial::SPA> release_spa() noexcept { return std::move(spa_); }

    // The configuration record, or null while the anchor is unconfigured.
    std::shared_ptr<const anchor_config> config() const;
    // The configuration read into numbers when it was set (null exactly when config() is); the
    // two come from the same setting.
    std::shared_ptr<const configured_pose> pose() const;
    void set_config(std::optional<anchor_config> config);

    // True once the anchor has been told to send reports.
    std::atomic<bool> df_running{false};
    // The anchor's health counts: written by the reading loop, read by any thread.
    health::anchor_health health;
    // MAC text form, "02:F1:A7:0A:0B:0C"; set before the record joins the anchor list.
    std::string mac;

    // Where an anchor placed by a cloud building model stands in the model's metric frame:
    // metres east, north and up of the reference anchor, and its azimuth in the engine's terms.
    struct model_placement {
        double x = 0;
        double y = 0;
        double z = 0;
        double azimuth = 0;
    };
    // The placement in the building model, or none for an anchor placed on the floor plan.
    virtual std::optional<model_placement> placement() const { return std::nullopt; }

  private:
    std::unique_ptr<qelvar_serial::SPA> spa_;
    mutable thread_safety::mutex config_mutex_;
    struct configuration {
        anchor_config record;
        configured_pose pose;
    };
    std::shared_ptr<const configuration> config_ GUARDED_BY(config_mutex_);
};

// Zone and easting/northing of a UTM projection (WGS 84).
struct utm_position {
    double easting = 0;
    double northing = 0;
    int zone = 0;
    char letter = ' ';
};

class OrvaneAnchor : public Anchor {
  public:
    // `record`: one anchor of the published cloud building model ("longitude", "latitude",
    // "macAddress", "heightOverFloor", "azimuthAngle", "floorIndex", ...). Throws when a key is
    // missing or the position cannot be projected.
    OrvaneAnchor(std::unique_ptr<qelvar_serial::SPA> spa, const anchor_config& record);

    double long_ = 0;  // "longitude", degrees
    double lat = 0;    // "latitude", degrees
    utm_position utm;
    // Metres east and north of the reference anchor; set by the position creator.
    double pos_engine_x = 0;
    double pos_engine_y = 0;
    double pos_engine_z = 0;             // "heightOverFloor"
    double pos_offset_azimuth = 0;       // orvane_angle_to_pos_engine("azimuthAngle")
    nlohmann::ordered_json floorNumber;  // "floorIndex"

    std::optional<model_placement> placement() const override {
        return model_placement{pos_engine_x, pos_engine_y, pos_engine_z, pos_offset_azimuth};
    }
};

}  // namespace app
