// The diagonal-weight solver gives the same bits as the least-squares step written out with full
// matrices: over a table of geometries and a few thousand seeded random anchor sets, compared as
// bit patterns (the sign of a zero included), never with a tolerance.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "diagonal_weight_solve.hpp"
#include "full_product_solve.hpp"
#include "lsq_locator/lsq_locator.hpp"
#include "room_geometry.hpp"

namespace {

using lsq_locator::ls_algo_3d_v2;
using lsq_locator::PosAnchor;
using lsq_locator::SingularMatrix;
using pos_engine_test::anchor_seeing;
using pos_engine_test::measure;
using pos_engine_test::Mounting;
using pos_engine_test::room_corners;
using pos_engine_test::server_anchor;
using Position = std::array<double, 3>;

// The formula as written, with dynamic-size Eigen matrices and W in full. The direction
// trM * deltaL stays the fixed-size 3x3 product the engine has always used (its three-term sums
// do not involve the weights); the inversion and its singularity test are the engine's.
std::optional<Position> reference_solve(const std::vector<PosAnchor>& A) {
    const Eigen::Index n = static_cast<Eigen::Index>(A.size());
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(2 * n, 3);
    Eigen::VectorXd B = Eigen::VectorXd::Zero(2 * n);
    Eigen::MatrixXd W = Eigen::MatrixXd::Zero(2 * n, 2 * n);
    Eigen::Index eqNum = 0;
    for (const PosAnchor& a : A) {
        const double theta = a.lm.theta;
        const double phi = a.lm.phi;
        const Eigen::Vector3d deltaL(std::sin(theta) * std::cos(phi),
                                     std::sin(theta) * std::sin(phi), std::cos(theta));
        const Eigen::MatrixXd delta = a.trM * deltaL;
        H(eqNum, 0) = delta(1, 0);
        H(eqNum, 1) = -delta(0, 0);
        B(eqNum) = a.x * delta(1, 0) - a.y * delta(0, 0);
        W(eqNum, eqNum) = a.w;
        ++eqNum;
        H(eqNum, 1) = delta(2, 0);
        H(eqNum, 2) = -delta(1, 0);
        B(eqNum) = a.y * delta(2, 0) - a.z * delta(1, 0);
        W(eqNum, eqNum) = a.w;
        ++eqNum;
    }
    const Eigen::Matrix3d N = Eigen::MatrixXd((H.transpose() * W) * H);
    Eigen::Matrix3d N_inv;
    double det = 0.0;
    bool invertible = false;
    N.computeInverseAndDetWithCheck(N_inv, det, invertible, 0.0);
    const double bound = 64.0 * std::numeric_limits<double>::epsilon() * N.colwise().norm().prod();
    if (!invertible || !(std::abs(det) > bound)) return std::nullopt;
    const Eigen::VectorXd est = ((Eigen::MatrixXd(N_inv) * H.transpose()) * W) * B;
    return Position{est(0), est(1), est(2)};
}

std::optional<Position> engine_solve(const std::vector<PosAnchor>& anchors) {
    try {
        return ls_algo_3d_v2(anchors);
    } catch (const SingularMatrix&) {
        return std::nullopt;
    }
}

std::string bits(const std::optional<Position>& p) {
    if (!p) return "singular";
    return fmt::format("({:016x}, {:016x}, {:016x}) = ({}, {}, {})",
                       std::bit_cast<std::uint64_t>((*p)[0]), std::bit_cast<std::uint64_t>((*p)[1]),
                       std::bit_cast<std::uint64_t>((*p)[2]), (*p)[0], (*p)[1], (*p)[2]);
}

// Bit for bit, except that a coordinate which is exactly zero may be +0 or -0, and a NaN may carry
// either sign: the sign of a zero sum, and which NaN operand a sum passes on, depend on Eigen's
// evaluation order, which differs between its dynamic-size products and the engine's fixed-row
// ones (and between compilers). The engine's own zeros and NaNs are pinned by the
// shortcut-vs-full check.
bool same_as_reference(const std::optional<Position>& engine,
                       const std::optional<Position>& reference) {
    if (!engine || !reference) return !engine && !reference;
    for (int i = 0; i < 3; ++i) {
        const double e = (*engine)[i];
        const double r = (*reference)[i];
        if (e == 0.0 && r == 0.0) continue;
        if (std::isnan(e) && std::isnan(r)) continue;
        if (std::bit_cast<std::uint64_t>(e) != std::bit_cast<std::uint64_t>(r)) return false;
    }
    return true;
}

// The shortcut, where it answers, against the engine's full products: every bit, zeros included.
// Returns whether the shortcut answered.
bool expect_shortcut_matches_full_products(const std::vector<PosAnchor>& anchors,
                                           const std::string& label) {
    std::optional<Position> full;
    bool full_singular = false;
    try {
        full = lsq_locator::detail::solve_full_product(anchors);
    } catch (const SingularMatrix&) {
        full_singular = true;
    }
    try {
        const auto fast = lsq_locator::detail::solve_diagonal_weights(anchors);
        if (!fast) return false;
        EXPECT_FALSE(full_singular) << label << ": the shortcut solved a singular system";
        if (full) {
            using Bits = std::array<std::uint64_t, 3>;
            EXPECT_EQ(std::bit_cast<Bits>(*fast), std::bit_cast<Bits>(*full))
                << label << "\n shortcut " << bits(fast) << "\n full     " << bits(full);
        }
        return true;
    } catch (const SingularMatrix&) {
        EXPECT_TRUE(full_singular) << label << ": only the shortcut found the system singular";
        return true;
    }
}

void expect_identical(const std::vector<PosAnchor>& anchors, const std::string& label) {
    const auto engine = engine_solve(anchors);
    const auto reference = reference_solve(anchors);
    EXPECT_TRUE(same_as_reference(engine, reference))
        << label << "\n engine    " << bits(engine) << "\n reference " << bits(reference);
    expect_shortcut_matches_full_products(anchors, label);
}

const Eigen::Vector3d kRoomTag(2.0, 4.0, 1.0);

std::vector<PosAnchor> room(const Eigen::Vector3d& tag, bool whole_degrees,
                            std::vector<double> weights = {1, 1, 1, 1}) {
    std::vector<PosAnchor> anchors;
    const auto corners = room_corners();
    for (std::size_t k = 0; k < corners.size(); ++k) {
        auto angles = measure(corners[k], tag);
        if (whole_degrees) {
            angles = {std::round(angles.azimuth_deg), std::round(angles.elevation_deg)};
        }
        anchors.push_back(server_anchor(corners[k], angles, weights[k]));
    }
    return anchors;
}

// Lines along room x or looking straight down their z axis: directions with exact zeros, where
// the signs of zero sums come into play.
PosAnchor plain(double x, double y, double z, double w, double phi_deg, double theta_deg) {
    return PosAnchor(x, y, z, w, {}, {}, phi_deg, theta_deg);
}

struct GeometryCase {
    const char* name;
    std::vector<PosAnchor> anchors;
};

class Geometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, SolvesToTheBitsOfTheFullProducts) {
    expect_identical(GetParam().anchors, GetParam().name);
}

std::vector<PosAnchor> repeated_room(int copies) {
    std::vector<PosAnchor> anchors;
    for (int c = 0; c < copies; ++c) {
        for (const PosAnchor& a : room(kRoomTag, true, {1, 2, 3, 4})) anchors.push_back(a);
    }
    return anchors;
}

std::vector<PosAnchor> at_origin() {
    // Every line passes through the origin, so the right-hand sides are all zero.
    return {PosAnchor(0, 0, 0, 1, {30}, {"z"}, 20, 60), PosAnchor(0, 0, 0, 1, {-70}, {"z"}, 5, 110),
            PosAnchor(0, 0, 0, 1, {10, 40}, {"z", "x"}, -15, 80)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, Geometry,
    testing::Values(
        GeometryCase{"room_exact", room(kRoomTag, false)},
        GeometryCase{"room_whole_degrees", room(kRoomTag, true)},
        GeometryCase{"room_uneven_weights", room(kRoomTag, true, {0.01, 300, 7, 0.5})},
        GeometryCase{"room_tag_on_the_floor", room({4, 2, 0}, true)},
        GeometryCase{"room_tag_at_a_corner", room({0, 0, 0}, false)},
        GeometryCase{"two_crossing_lines",
                     {anchor_seeing(Mounting{{0.5, 0.5, 2.5}, 60, 20}, kRoomTag),
                      anchor_seeing(Mounting{{5.5, 1.0, 2.0}, 120, 10}, kRoomTag)}},
        GeometryCase{"along_x_and_room", [] {
                         auto a = room(kRoomTag, true);
                         a.push_back(plain(-30, 4, 12, 1, 0, 70));
                         return a;
                     }()},
        GeometryCase{"looking_along_local_z",
                     {plain(1, 2, 3, 1, 37, 0), PosAnchor(2, 7, 1, 1, {90}, {"x"}, 0, 0),
                      PosAnchor(5, 1, 2, 1, {90}, {"y"}, 0, 0)}},
        GeometryCase{"axis_aligned_lines",
                     {plain(0, 0, 0, 1, 90, 90), plain(0, 0, 0, 1, 0, 0),
                      PosAnchor(0, 0, 0, 1, {90}, {"z"}, 0, 90)}},
        GeometryCase{"negative_zero_position",
                     {PosAnchor(-0.0, -0.0, -0.0, 1, {30}, {"z"}, 20, 60),
                      PosAnchor(-0.0, 3, -0.0, 1, {-70}, {"z"}, 5, 110),
                      PosAnchor(2, -0.0, 1, 1, {10}, {"z"}, -15, 80)}},
        GeometryCase{"all_lines_through_the_origin", at_origin()},
        GeometryCase{"far_away", [] {
                         auto a = room({2e6, -3e6, 1e5}, false);
                         for (auto& anchor : a) anchor.x += 1e6;
                         return a;
                     }()},
        GeometryCase{"tiny_room", [] {
                         auto a = room(kRoomTag, true);
                         for (auto& anchor : a) anchor.x *= 1e-9, anchor.y *= 1e-9;
                         return a;
                     }()},
        GeometryCase{"tiny_weights", room(kRoomTag, true, {1e-300, 1e-300, 1e-300, 1e-300})},
        GeometryCase{"huge_weights", room(kRoomTag, true, {1e300, 1e300, 1e300, 1e300})},
        GeometryCase{"a_zero_weight", room(kRoomTag, true, {1, 0, 1, 1})},
        GeometryCase{"a_negative_weight", room(kRoomTag, true, {1, -2, 1, 1})},
        GeometryCase{"nan_position", [] {
                         auto a = room(kRoomTag, true);
                         a[1].y = std::nan("");
                         return a;
                     }()},
        GeometryCase{"infinite_position", [] {
                         auto a = room(kRoomTag, true);
                         a[2].z = std::numeric_limits<double>::infinity();
                         return a;
                     }()},
        GeometryCase{"nan_angle", [] {
                         auto a = room(kRoomTag, true);
                         a[0].lm.theta = std::nan("");
                         return a;
                     }()},
        GeometryCase{"infinite_rotation_entry", [] {
                         auto a = room(kRoomTag, true);
                         a[3].trM(0, 1) = std::numeric_limits<double>::infinity();
                         return a;
                     }()},
        GeometryCase{"sixteen_anchors", repeated_room(4)},
        GeometryCase{"seventeen_anchors", [] {
                         auto a = repeated_room(4);
                         a.push_back(room(kRoomTag, false)[0]);
                         return a;
                     }()},
        GeometryCase{"forty_anchors", repeated_room(10)},
        GeometryCase{"no_anchor", {}}, GeometryCase{"one_anchor", {room(kRoomTag, true)[0]}},
        GeometryCase{"parallel_lines", [] {
                         auto a = room(kRoomTag, true);
                         for (auto& anchor : a) anchor.trM = a[0].trM, anchor.lm = a[0].lm;
                         return a;
                     }()}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

// Anchors as the server builds them (heading then down-tilt) or with three random rotations,
// angles in whole degrees or not, mostly unit weights.
std::vector<PosAnchor> random_set(std::mt19937_64& random, std::size_t n) {
    std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
    std::uniform_real_distribution<double> degrees(-180.0, 180.0);
    std::uniform_real_distribution<double> weight(0.05, 20.0);
    std::bernoulli_distribution coin(0.5);
    std::bernoulli_distribution rare(0.1);
    const char* const axes[] = {"x", "y", "z"};
    const bool whole = coin(random);
    const auto angle = [&] {
        const double a = degrees(random);
        return whole ? std::round(a) : a;
    };
    std::vector<PosAnchor> anchors;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = coordinate(random), y = coordinate(random), z = coordinate(random);
        const double w = rare(random) ? weight(random) : 1.0;
        if (rare(random)) {
            std::vector<std::string> axis;
            std::vector<double> angles;
            for (int r = 0; r < 3; ++r) {
                axis.push_back(axes[random() % 3]);
                angles.push_back(angle());
            }
            anchors.emplace_back(x, y, z, w, angles, axis, angle(), angle() / 2 + 90);
        } else {
            anchors.emplace_back(x, y, z, w, std::vector<double>{angle(), angle() / 2},
                                 std::vector<std::string>{"z", "y"}, angle() / 2, angle() / 2 + 90);
        }
    }
    return anchors;
}

TEST(RandomAnchorSets, SolveToTheBitsOfTheFullProducts) {
    std::mt19937_64 random(20240611);
    int shortcut = 0;
    constexpr int kSets = 4000;
    for (int set = 0; set < kSets; ++set) {
        const std::size_t n = 2 + set % 19;  // 2 to 20 anchors: both sides of the shortcut's limit
        const auto anchors = random_set(random, n);
        const std::string label = fmt::format("set {} ({} anchors)", set, n);
        const auto engine = engine_solve(anchors);
        const auto reference = reference_solve(anchors);
        ASSERT_TRUE(same_as_reference(engine, reference))
            << label << "\n engine    " << bits(engine) << "\n reference " << bits(reference);
        if (expect_shortcut_matches_full_products(anchors, label)) ++shortcut;
        if (testing::Test::HasFailure()) return;
    }
    // Sets of up to 16 anchors with positive weights take the shortcut, or the test proves little.
    EXPECT_GT(shortcut, kSets * 15 / 19 * 99 / 100);
}

}  // namespace
