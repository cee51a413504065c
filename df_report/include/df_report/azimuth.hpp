#pragma once
// The azimuth correction: the horizontal angle an anchor reports becomes the angle in the plane
// that contains the line of sight, given the elevation at which the anchor sees the tag.

namespace df_report {

// psi_deg: raw azimuth, theta_deg: elevation, both in degrees. Returns degrees in [-90, 90]:
// asin(clip(sin psi / cos theta, -1, 1)). No rounding: callers truncate the exact double.
double make_phi(double psi_deg, double theta_deg);

}  // namespace df_report
