// An anchor placed by the cloud building model, and the conversion of the model's headings.
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/anchors/anchors.hpp"
#include "app/config_number.hpp"

namespace app {
double orvane_angle_to_pos_engine(double angle) {
    const double turned = std::fmod(90.0 - angle, 360.0);
    const double result = turned < 0 ? turned + 360.0 : turned;
    // fmod of a tiny negative value plus 360 can round up to 360 itself.
    return result >= 360.0 ? 0.0 : result + 0.0;
}

OrvaneAnchor::OrvaneAnchor(std::unique_ptr<qelvar_serial::SPA> spa, const anchor_config& record)
    : Anchor(std::move(spa), std::nullopt) {
    long_ = config_number(record, "longitude");
    lat = config_number(record, "latitude");
    mac = record.at("macAddress").get<std::string>();
    utm = to_utm(lat, long_);
    pos_engine_z = config_number(record, "heightOverFloor");
    pos_offset_azimuth = orvane_angle_to_pos_engine(config_number(record, "azimuthAngle"));
    floorNumber = record.at("floorIndex");
    set_config(record);
}

}  // namespace app
