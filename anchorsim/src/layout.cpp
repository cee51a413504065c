#include <anchorsim/layout.hpp>

#include <anchorsim/constants.hpp>

#include <stdexcept>

namespace anchorsim {

LayoutPlace layout_place(int n) {
    if (n < 0) throw std::invalid_argument("anchor layout index must not be negative");
    const int shift = n / 4;
    LayoutPlace place;
    place.raw_x = n % 2 + shift;
    place.raw_y = n / 2 + shift;
    place.raw_z = 0;
    place.normal_az = NORMAL_ANGLES_AZ[static_cast<std::size_t>(n % 4)];
    place.normal_alt = 0;
    return place;
}

}  // namespace anchorsim
