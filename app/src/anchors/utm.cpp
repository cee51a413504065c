// UTM on WGS 84 through GeographicLib, held to the UTM zones proper: GeographicLib would switch to
// UPS near the poles and keeps the band letters to itself.
#include <cmath>
#include <stdexcept>
#include <string>

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include "app/anchors/anchors.hpp"

namespace app {
namespace {

constexpr const char* kBandLetters = "CDEFGHJKLMNPQRSTUVWXX";
constexpr double kSouthernLimit = -80.0;
constexpr double kNorthernLimit = 84.0;

bool is_band_letter(char letter) {
    return std::string_view("CDEFGHJKLMNPQRSTUVWX").find(letter) != std::string_view::npos;
}

}  // namespace

char utm_band_letter(double latitude) {
    if (!(latitude >= kSouthernLimit && latitude <= kNorthernLimit)) {
        throw std::invalid_argument("latitude outside the UTM bands: " + std::to_string(latitude));
    }
    return kBandLetters[static_cast<int>(latitude + 80.0) >> 3];
}

utm_position to_utm(double latitude, double longitude) {
    // -0.0 would count as the southern hemisphere.
    latitude += 0.0;
    const char letter = utm_band_letter(latitude);
    utm_position position;
    position.letter = letter;
    bool northp = false;
    try {
        GeographicLib::UTMUPS::Forward(latitude, longitude, position.zone, northp, position.easting,
                                       position.northing, GeographicLib::UTMUPS::UTM);
    } catch (const GeographicLib::GeographicErr& error) {
        throw std::invalid_argument(std::string("no UTM position: ") + error.what());
    }
    if (position.zone < 1 || position.zone > 60) {
        throw std::invalid_argument("no UTM zone for longitude " + std::to_string(longitude));
    }
    return position;
}

lat_long from_utm(double easting, double northing, int zone, char letter) {
    if (zone < 1 || zone > 60) throw std::invalid_argument("UTM zone " + std::to_string(zone));
    const char band = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (!is_band_letter(band)) {
        throw std::invalid_argument(std::string("UTM band letter '") + letter + "'");
    }
    lat_long result;
    try {
        GeographicLib::UTMUPS::Reverse(zone, band >= 'N', easting, northing, result.latitude,
                                       result.longitude);
    } catch (const GeographicLib::GeographicErr& error) {
        throw std::invalid_argument(std::string("no position for UTM coordinates: ") +
                                    error.what());
    }
    return result;
}

}  // namespace app
