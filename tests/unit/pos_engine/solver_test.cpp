// ls_algo_3d_v2: geometry of the weighted least-squares intersection and its singular cases.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lsq_locator/lsq_locator.hpp"
#include "room_geometry.hpp"

namespace {

using lsq_locator::ls_algo_3d_v2;
using lsq_locator::PosAnchor;
using lsq_locator::SingularMatrix;
using pos_engine_test::anchor_seeing;
using pos_engine_test::as_vector;
using pos_engine_test::measure;
using pos_engine_test::Mounting;
using pos_engine_test::room_corners;
using pos_engine_test::server_anchor;

const Eigen::Vector3d kTag(2.0, 4.0, 1.0);

// Two anchors whose lines of sight cross at kTag; both directions have a y component.
const Mounting kLeft{{0.5, 0.5, 2.5}, 60.0, 20.0};
const Mounting kRight{{5.5, 1.0, 2.0}, 120.0, 10.0};

// The corner anchors' measurements of kTag rounded to whole degrees, as real anchors report
// them: the lines no longer meet, so weights matter.
std::vector<PosAnchor> rounded_room(std::vector<double> weights) {
    std::vector<PosAnchor> anchors;
    const auto corners = room_corners();
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const auto exact = measure(corners[k], kTag);
        anchors.push_back(server_anchor(
            corners[k], {std::round(exact.azimuth_deg), std::round(exact.elevation_deg)},
            weights[k]));
    }
    return anchors;
}

// A line along room x (trM identity, phi 0): its direction has delta_1 exactly 0.
PosAnchor along_x(double x, double y, double z, double theta_deg, double w = 1.0) {
    return PosAnchor(x, y, z, w, {}, {}, 0.0, theta_deg);
}

struct WeightsCase {
    const char* name;
    double left;
    double right;
};

class CrossingLines : public testing::TestWithParam<WeightsCase> {};

TEST_P(CrossingLines, GiveTheirCrossingWhateverTheWeights) {
    const auto [name, left, right] = GetParam();
    const auto est =
        ls_algo_3d_v2({anchor_seeing(kLeft, kTag, left), anchor_seeing(kRight, kTag, right)});
    // Very uneven weights cost a few digits of rounding.
    EXPECT_TRUE(as_vector(est).isApprox(kTag, 1e-10)) << as_vector(est).transpose();
}

INSTANTIATE_TEST_SUITE_P(Solver, CrossingLines,
                         testing::Values(WeightsCase{"even", 1, 1},
                                         WeightsCase{"one_to_five", 1, 5},
                                         WeightsCase{"hundredth_to_300", 0.01, 300},
                                         WeightsCase{"seven_to_half", 7, 0.5}),
                         [](const testing::TestParamInfo<WeightsCase>& info) {
                             return info.param.name;
                         });

TEST(Solver, RecoversATagInTheRoomFromExactAngles) {
    for (const Eigen::Vector3d& tag : {Eigen::Vector3d(3, 3, 1), Eigen::Vector3d(1.2, 4.7, 0.3),
                                       Eigen::Vector3d(5.5, 0.8, 1.8), Eigen::Vector3d(4, 2, 0)}) {
        std::vector<PosAnchor> anchors;
        for (const Mounting& corner : room_corners()) anchors.push_back(anchor_seeing(corner, tag));
        EXPECT_TRUE(as_vector(ls_algo_3d_v2(anchors)).isApprox(tag, 1e-12)) << tag.transpose();
    }
}

TEST(Solver, RecoversATagInTheRoomFromWholeDegrees) {
    const auto est = as_vector(ls_algo_3d_v2(rounded_room({1, 1, 1, 1})));
    EXPECT_LT((est - kTag).norm(), 0.15) << est.transpose();
}

TEST(Solver, ScalingAllWeightsKeepsTheResult) {
    const auto reference = as_vector(ls_algo_3d_v2(rounded_room({1, 2, 3, 4})));
    ASSERT_GT((reference - kTag).norm(), 1e-3) << "the lines must not meet for this test to bite";
    for (const double factor : {1e-3, 0.5, 10.0, 1e4}) {
        const auto scaled = as_vector(
            ls_algo_3d_v2(rounded_room({1 * factor, 2 * factor, 3 * factor, 4 * factor})));
        EXPECT_TRUE(scaled.isApprox(reference, 1e-12)) << factor;
    }
}

TEST(Solver, WeightsPullTheResultTowardsTheirAnchor) {
    const auto even = as_vector(ls_algo_3d_v2(rounded_room({1, 1, 1, 1})));
    const auto uneven = as_vector(ls_algo_3d_v2(rounded_room({1, 1, 1, 50})));
    EXPECT_GT((even - uneven).norm(), 1e-4);
}

TEST(Solver, AnAnchorOfWeightZeroHasNoInfluence) {
    std::vector<PosAnchor> anchors = rounded_room({1, 1, 1, 1});
    const auto without = as_vector(ls_algo_3d_v2(anchors));
    // Far off and looking elsewhere: with any weight it would move the result.
    anchors.emplace_back(-20.0, 40.0, 9.0, 0.0, std::vector<double>{17.0, 5.0},
                         std::vector<std::string>{"z", "y"}, 33.0, 120.0);
    EXPECT_TRUE(as_vector(ls_algo_3d_v2(anchors)).isApprox(without, 1e-12));
    anchors.back().w = 1.0;
    EXPECT_FALSE(as_vector(ls_algo_3d_v2(anchors)).isApprox(without, 1e-3));
}

TEST(Solver, ADirectionWithoutYComponentConstrainsOnlyY) {
    const PosAnchor left = anchor_seeing(kLeft, kTag);
    const PosAnchor right = anchor_seeing(kRight, kTag);
    // Its line misses the tag by far in x and z; only its y agrees with the tag.
    const auto agreeing = ls_algo_3d_v2({left, right, along_x(-30.0, kTag.y(), 12.0, 70.0)});
    EXPECT_TRUE(as_vector(agreeing).isApprox(kTag, 1e-12)) << as_vector(agreeing).transpose();

    // With a y of its own it pulls the result, but where it stands in x and z does not matter.
    const auto pulled =
        ls_algo_3d_v2({left, right, along_x(-30.0, kTag.y() + 1.0, 12.0, 70.0, 100.0)});
    EXPECT_GT(pulled[1], kTag.y() + 0.5);
    for (const auto& [x, z, theta] :
         {std::tuple{8.0, -4.0, 70.0}, {0.0, 0.0, 20.0}, {3.0, 1e3, 150.0}}) {
        const auto moved =
            ls_algo_3d_v2({left, right, along_x(x, kTag.y() + 1.0, z, theta, 100.0)});
        EXPECT_TRUE(as_vector(moved).isApprox(as_vector(pulled), 1e-12)) << x << ", " << z;
    }
}

TEST(Solver, LookingAlongTheLocalZAxisIgnoresPhi) {
    // Rx(90) turns the anchor's z axis to room -y, so a theta of 0 looks along -y at the tag.
    const Eigen::Vector3d above(kTag.x(), kTag.y() + 3.0, kTag.z());
    for (const double phi : {0.0, 37.0, 90.0, -150.0, 180.0}) {
        const PosAnchor down_y(above.x(), above.y(), above.z(), 1.0, {90.0}, {"x"}, phi, 0.0);
        const auto est = ls_algo_3d_v2({anchor_seeing(kLeft, kTag), down_y});
        EXPECT_TRUE(as_vector(est).isApprox(kTag, 1e-12))
            << phi << ": " << as_vector(est).transpose();
    }
}

TEST(Solver, LeavesTheAnchorsUnchanged) {
    const std::vector<PosAnchor> anchors = rounded_room({1, 1, 1, 1});
    const std::vector<PosAnchor> before = anchors;
    ls_algo_3d_v2(anchors);
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        EXPECT_EQ(anchors[k].x, before[k].x);
        EXPECT_EQ(anchors[k].lm.theta, before[k].lm.theta);
        EXPECT_EQ(anchors[k].trM, before[k].trM);
    }
}

TEST(Solver, ManyAnchorsSolveLikeFew) {
    // More anchors than fit the fast path: the same lines repeated must give the same point.
    std::vector<PosAnchor> anchors;
    for (int copy = 0; copy < 10; ++copy) {
        for (const Mounting& corner : room_corners())
            anchors.push_back(anchor_seeing(corner, kTag));
    }
    EXPECT_TRUE(as_vector(ls_algo_3d_v2(anchors)).isApprox(kTag, 1e-12));
}

struct SingularCase {
    const char* name;
    std::vector<PosAnchor> anchors;
};

class Singular : public testing::TestWithParam<SingularCase> {};

TEST_P(Singular, Throws) {
    EXPECT_THROW(ls_algo_3d_v2(GetParam().anchors), SingularMatrix);
}

std::vector<PosAnchor> parallel_lines() {
    std::vector<PosAnchor> anchors;
    for (const Mounting& corner : room_corners()) {
        anchors.push_back(server_anchor(corner, {-corner.heading_deg + 37.0, -35.0}));
        anchors.back().trM = anchors.front().trM;
        anchors.back().lm = anchors.front().lm;
    }
    return anchors;
}

INSTANTIATE_TEST_SUITE_P(
    Solver, Singular,
    testing::Values(SingularCase{"no_anchor", {}},
                    SingularCase{"one_anchor_along_x", {along_x(1, 2, 3, 60)}},
                    SingularCase{"one_anchor_seeing_the_tag", {anchor_seeing(kLeft, kTag)}},
                    SingularCase{"one_anchor_of_the_room", {rounded_room({1, 1, 1, 1})[2]}},
                    SingularCase{
                        "no_direction_with_y",
                        {along_x(0, 1, 0, 30), along_x(5, 2, 1, 80), along_x(3, 6, 2, 120)}},
                    SingularCase{"all_weights_zero", rounded_room({0, 0, 0, 0})},
                    SingularCase{"parallel_lines", parallel_lines()}),
    [](const testing::TestParamInfo<SingularCase>& info) { return info.param.name; });

}  // namespace
