// An anchor placed by the cloud building model, and the conversion of the model's headings.
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/anchors.hpp"

namespace app {
namespace {

// The model's numbers may come as numbers or as decimal text.
double real_number(const anchor_config& record, const char* key) {
    const auto& value = record.at(key);
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        std::size_t used = 0;
        const double number = std::stod(text, &used);
        if (used == text.size()) return number;
    }
    throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
}

}  // namespace

double orvane_angle_to_pos_engine(double angle) {
    const double turned = std::fmod(90.0 - angle, 360.0);
    const double result = turned < 0 ? turned + 360.0 : turned;
    // fmod of a tiny negative value plus 360 can round up to 360 itself.
    return result >= 360.0 ? 0.0 : result + 0.0;
}

OrvaneAnchor::OrvaneAnchor(std::unique_ptr<qelvar_serial::SPA> spa, const anchor_config& record)
    : Anchor(std::move(spa), std::nullopt) {
    long_ = real_number(record, "longitude");
    lat = real_number(record, "latitude");
    mac = record.at("macAddress").get<std::string>();
    utm = to_utm(lat, long_);
    pos_engine_z = real_number(record, "heightOverFloor");
    pos_offset_azimuth = orvane_angle_to_pos_engine(real_number(record, "azimuthAngle"));
    floorNumber = record.at("floorIndex");
    set_config(record);
}

}  // namespace app
