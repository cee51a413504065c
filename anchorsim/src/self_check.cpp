#include <anchorsim/self_check.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <df_report/trimmed.hpp>

namespace anchorsim {
namespace {

struct Point {
    double x;
    double y;
    std::string_view label;
};

struct Group {
    std::string_view title;
    std::vector<Point> points;
};

// The titles and labels are read by people comparing runs, so they stay exactly as they are,
// double blanks and all.
const std::array<Group, 10>& groups() {
    static const std::array<Group, 10> all = {{
        {"  -> UUDF Angles for corners:",
         {{0, 0, "(0.00,0.00)"},
          {1, 0, "(1.00,0.00)"},
          {0, 1, "(0.00,1.00)"},
          {1, 1, "(1.00,1.00)"}}},
        {"  -> UUDF Angles Upwards on right wall:",
         {{1, 0.25, "(1.00,0.25)"}, {1, 0.5, "(1.00,0.50)"}, {1, 0.75, "(1.00,0.75)"}}},
        {"  -> UUDF Angles  Rightwards on bottom wall:",
         {{0.25, 0, "(0.25, 0.00)"}, {0.5, 0, "(0.50, 0.00)"}, {0.75, 0, "(0.75, 0.00)"}}},
        {"  -> UUDF Angles Upwards on left wall:",
         {{0, 0.25, "(0.00,0.25)"}, {0, 0.5, "(0.00,0.50)"}, {0, 0.75, "(0.00,0.75)"}}},
        {"  -> UUDF Angles Rightwards on top wall:",
         {{0.25, 1, "(0.25,1.00)"}, {0.5, 1, "(0.50,1.00)"}, {0.75, 1, "(0.75,1.00)"}}},
        {"  -> UUDF Angles for other examples:", {{0.98, 0.38, "(0.98,0.38)"}}},
        {"  -> UUDF Angles  Upwards close to right wall:",
         {{0.9, 0.25, "(0.90,0.25)"}, {0.9, 0.5, "(0.90,0.50)"}, {0.9, 0.75, "(0.90,0.75)"}}},
        {"  -> UUDF Angles Rightwards close to bottom wall:",
         {{0.25, 0.1, "(0.25,0.10)"}, {0.5, 0.1, "(0.50,0.10)"}, {0.75, 0.1, "(0.75,0.10)"}}},
        {"  -> UUDF Angles Upwards close to left wall:",
         {{0.1, 0.25, "(0.10,0.25)"}, {0.1, 0.5, "(0.10,0.50)"}, {0.1, 0.75, "(0.10,0.75)"}}},
        {"  -> UUDF Angles Rightwards close to top wall:",
         {{0.25, 0.9, "(0.25,0.90)"}, {0.5, 0.9, "(0.50,0.90)"}, {0.75, 0.9, "(0.75,0.90)"}}},
    }};
    return all;
}

}  // namespace

void self_check(const AnchorSim& anchor, spdlog::logger& program) {
    bool first_group = true;
    for (const Group& group : groups()) {
        program.debug(group.title);
        for (const Point& point : group.points) {
            const std::string tag_id = first_group ? "NA" + std::string(point.label) : "NA";
            const std::string line = anchor.calculateUUDF(tag_id, point.x, point.y, 0, first_group);
            program.debug("     {} => {}", point.label, df_report::trimmed(line));
        }
        first_group = false;
    }
}

}  // namespace anchorsim
