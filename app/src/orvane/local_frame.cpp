#include "app/orvane/local_frame.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include <GeographicLib/UTMUPS.hpp>

namespace app::orvane {
namespace {

// GeographicLib keeps its band table private; UTM's bands are 8 degrees from -80, X reaching 84.
char band_letter(double latitude) {
    static constexpr char kBands[] = "CDEFGHJKLMNPQRSTUVWXX";
    return kBands[static_cast<int>(std::floor(latitude + 80)) >> 3];
}

void check_position(const geo_position& position) {
    if (!(position.latitude >= -80 && position.latitude <= 84) ||
        !(position.longitude >= -180 && position.longitude <= 180)) {
        throw std::invalid_argument("position (" + std::to_string(position.latitude) + ", " +
                                    std::to_string(position.longitude) +
                                    ") lies outside the UTM projection");
    }
}

// Northings of the southern hemisphere carry a false northing of 10 000 km.
constexpr double kFalseNorthing = 10000000.0;

}  // namespace

utm_point utm_of(const geo_position& position) {
    check_position(position);
    // -0.0 would be taken as southern.
    const double latitude = position.latitude + 0.0;
    utm_point point;
    GeographicLib::UTMUPS::Forward(latitude, position.longitude, point.zone, point.north,
                                   point.easting, point.northing, GeographicLib::UTMUPS::UTM);
    point.letter = band_letter(latitude);
    return point;
}

local_frame::local_frame(const geo_position& reference) : reference_(utm_of(reference)) {}

void local_frame::to_local(const geo_position& position, double& x, double& y) const {
    check_position(position);
    const double latitude = position.latitude + 0.0;
    int zone = 0;
    bool north = true;
    double easting = 0;
    double northing = 0;
    GeographicLib::UTMUPS::Forward(latitude, position.longitude, zone, north, easting, northing,
                                   reference_.zone);
    if (north != reference_.north) northing += north ? kFalseNorthing : -kFalseNorthing;
    x = easting - x_off();
    y = northing - y_off();
}

geo_position local_frame::to_geo(double x, double y) const {
    geo_position position;
    GeographicLib::UTMUPS::Reverse(reference_.zone, reference_.north, x + x_off(), y + y_off(),
                                   position.latitude, position.longitude);
    return position;
}

}  // namespace app::orvane
