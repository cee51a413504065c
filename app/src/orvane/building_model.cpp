#include "app/orvane/building_model.hpp"

#include <array>
#include <stdexcept>

namespace app::orvane {

const char* const BUILDING_MODEL_HEADER =
    "type,bssid,ssid,latitude,longitude,accuracy,altitude,pathLossExponent,floorNumber,roomName,"
    "txPower1m,radius,comment,freqOrUuid,major,minor,beaconType,invalidreason,sourceType,"
    "azimuthAngle,tiltAngle,heightOverFloor,positioningEngineId,sendBeacons,lastSeen ";

namespace {

std::string number_text(const nlohmann::json& value, const char* what) {
    if (!value.is_number()) {
        throw std::invalid_argument(std::string("the marker position's ") + what +
                                    " is not a number");
    }
    return value.dump();
}

}  // namespace

std::string building_model_text(const std::vector<std::string>& macs,
                                const nlohmann::json& latitude, const nlohmann::json& longitude) {
    const std::string lat = number_text(latitude, "latitude");
    const std::string lng = number_text(longitude, "longitude");
    std::string text = BUILDING_MODEL_HEADER;
    for (const auto& mac : macs) {
        const std::array<std::string, 25> row{
            "bt",        mac,          "",         lat,        lng, "1", "", "2.8", "0",
            "",          "-57",        "0",        "",         "",  "",  "", "",    "0",
            "anchoraoa", "130.000000", "0.000000", "1.000000", "",  "0", " "};
        text += "\n ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) text.push_back(',');
            text += row[i];
        }
    }
    return text;
}

}  // namespace app::orvane
