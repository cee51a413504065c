#include <anchorsim/tag_paths.hpp>

#include <cmath>

namespace anchorsim {
namespace {

constexpr TagPath kFirstTag{0.25, 0.75, 0, 0.1, 0.01, 0.0};
// Start places and headings of further tags follow the golden ratio, so that the tags spread
// over the square and no two walk the same line.
constexpr double kGolden = 0.6180339887498949;
constexpr double kGoldenAngle = 2.399963229728653;
constexpr double kWallMargin = 0.05;

double fraction(double value) {
    return value - std::floor(value);
}

double inside(double value) {
    return kWallMargin + (1 - 2 * kWallMargin) * value;
}

}  // namespace

std::vector<TagPath> tag_paths(int count, std::optional<double> speed_m_per_s) {
    std::vector<TagPath> paths;
    const double default_speed = std::hypot(kFirstTag.speed_x, kFirstTag.speed_y);
    const double speed = speed_m_per_s ? *speed_m_per_s / kDemoPlanMetres : default_speed;
    for (int n = 0; n < count; ++n) {
        TagPath path = kFirstTag;
        double heading = std::atan2(kFirstTag.speed_y, kFirstTag.speed_x);
        if (n > 0) {
            path.x = inside(fraction(kFirstTag.x + kGolden * n));
            path.y = inside(fraction(kFirstTag.y + kGolden * kGolden * n));
            heading += kGoldenAngle * n;
        }
        if (n > 0 || speed_m_per_s) {
            path.speed_x = speed * std::cos(heading);
            path.speed_y = speed * std::sin(heading);
        }
        paths.push_back(path);
    }
    return paths;
}

}  // namespace anchorsim
