#pragma once
// The metric frame of a cloud run: origin at a reference position, x east and y north in metres,
// both taken from the UTM projection (WGS 84) in the reference position's zone and hemisphere.
// Positions in a neighbouring zone are projected into the reference zone too, so a building that
// straddles a zone boundary keeps metric offsets.

namespace app::orvane {

struct geo_position {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
};

struct utm_point {
    double easting = 0;   // metres
    double northing = 0;  // metres
    int zone = 0;         // 1..60
    char letter = ' ';    // latitude band, "C".."X"
    bool north = true;    // hemisphere
};

// The UTM projection of `position` in its own zone. Throws std::invalid_argument outside the
// latitudes -80..84 or for a longitude outside -180..180.
utm_point utm_of(const geo_position& position);

class local_frame {
  public:
    // Throws like utm_of.
    explicit local_frame(const geo_position& reference);

    const utm_point& reference() const noexcept { return reference_; }
    double x_off() const noexcept { return reference_.easting; }
    double y_off() const noexcept { return reference_.northing; }

    // Metres east (x) and north (y) of the reference. Throws like utm_of.
    void to_local(const geo_position& position, double& x, double& y) const;
    // The position at (x, y) of the frame.
    geo_position to_geo(double x, double y) const;

  private:
    utm_point reference_;
};

}  // namespace app::orvane
