#pragma once
// The radius of the circle about a 2D Gaussian's mean that holds 95 % of its probability, from
// the covariance's two axes: 1.96 sigma for a flat ellipse, 2.45 sigma for a round one.

namespace tracking {

inline constexpr double kConfidence = 0.95;

// xx, xy, yy: the horizontal covariance in square metres; returns metres.
double confidence_radius(double xx, double xy, double yy);

}  // namespace tracking
