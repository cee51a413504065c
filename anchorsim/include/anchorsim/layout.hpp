#pragma once
// Where the n-th simulated anchor stands and which way it faces.

namespace anchorsim {

struct LayoutPlace {
    int raw_x = 0;
    int raw_y = 0;
    int raw_z = 0;
    // Bearing in whole degrees from +y (0) towards +x (90).
    int normal_az = 0;
    int normal_alt = 0;
};

// n counts from 0 in creation order. The first four sit on the corners of the unit square, each
// facing its centre; every further four repeat the pattern shifted by floor(n / 4) on both axes.
// Throws std::invalid_argument for a negative n.
LayoutPlace layout_place(int n);

}  // namespace anchorsim
