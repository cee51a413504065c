// PosAnchor: stored fields, degree conversion and the composition of trM.
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "lsq_locator/lsq_locator.hpp"

namespace {

using lsq_locator::InvalidAxisName;
using lsq_locator::PosAnchor;

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Eigen's own right-handed rotations serve as the independent reference.
Eigen::Matrix3d rotation(char axis, double degrees) {
    const Eigen::Vector3d unit = axis == 'x'   ? Eigen::Vector3d::UnitX()
                                 : axis == 'y' ? Eigen::Vector3d::UnitY()
                                               : Eigen::Vector3d::UnitZ();
    return Eigen::AngleAxisd(degrees * kRadiansPerDegree, unit).toRotationMatrix();
}

PosAnchor with_rotations(std::vector<std::string> axis, std::vector<double> angle) {
    return PosAnchor(0.0, 0.0, 0.0, 1.0, std::move(angle), std::move(axis), 0.0, 90.0);
}

struct CompositionCase {
    const char* name;
    std::vector<std::string> axis;
    std::vector<double> angle;
    Eigen::Matrix3d expected;
};

class Composition : public testing::TestWithParam<CompositionCase> {};

TEST_P(Composition, TrMIsTheProductInListOrder) {
    const CompositionCase& c = GetParam();
    const PosAnchor anchor = with_rotations(c.axis, c.angle);
    EXPECT_TRUE(anchor.trM.isApprox(c.expected, 1e-14)) << "trM:\n"
                                                        << anchor.trM << "\nexpected:\n"
                                                        << c.expected;
}

INSTANTIATE_TEST_SUITE_P(
    PosAnchor, Composition,
    testing::Values(
        CompositionCase{"empty", {}, {}, Eigen::Matrix3d::Identity()},
        CompositionCase{
            "heading_then_tilt", {"z", "y"}, {30, -10}, rotation('z', 30) * rotation('y', -10)},
        CompositionCase{"three_axes",
                        {"x", "z", "y"},
                        {15, -70, 40},
                        rotation('x', 15) * rotation('z', -70) * rotation('y', 40)},
        CompositionCase{"same_axis_twice", {"y", "y"}, {25, 35}, rotation('y', 60)},
        CompositionCase{"extra_angles_ignored", {"z"}, {30, 99, -5}, rotation('z', 30)}),
    [](const testing::TestParamInfo<CompositionCase>& info) { return info.param.name; });

TEST(PosAnchor, CompositionOrderIsNotReversed) {
    const PosAnchor anchor = with_rotations({"z", "y"}, {30, -10});
    EXPECT_FALSE(anchor.trM.isApprox(rotation('y', -10) * rotation('z', 30), 1e-6));
}

// The anchor's x axis mapped into the room shows each axis turning the right way.
struct AxisCase {
    std::string axis;
    Eigen::Vector3d local;
    Eigen::Vector3d room;
};

class PositiveQuarterTurn : public testing::TestWithParam<AxisCase> {};

TEST_P(PositiveQuarterTurn, TurnsRightHanded) {
    const AxisCase& c = GetParam();
    const PosAnchor anchor = with_rotations({c.axis}, {90});
    EXPECT_TRUE((anchor.trM * c.local).isApprox(c.room, 1e-15))
        << (anchor.trM * c.local).transpose();
}

INSTANTIATE_TEST_SUITE_P(
    PosAnchor, PositiveQuarterTurn,
    testing::Values(AxisCase{"z", Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY()},
                    AxisCase{"y", Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitX()},
                    AxisCase{"x", Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ()}),
    [](const testing::TestParamInfo<AxisCase>& info) { return info.param.axis; });

TEST(PosAnchor, StoresItsArgumentsAndTheLineOfSightInRadians) {
    const PosAnchor anchor(1, 2, 3, 1, {90}, {"z"}, 0, 90);
    EXPECT_EQ(anchor.x, 1.0);
    EXPECT_EQ(anchor.y, 2.0);
    EXPECT_EQ(anchor.z, 3.0);
    EXPECT_EQ(anchor.w, 1.0);
    EXPECT_EQ(anchor.rot.axis, std::vector<std::string>{"z"});
    EXPECT_EQ(anchor.rot.angle, std::vector<double>{90});
    EXPECT_EQ(anchor.lm.phi, 0.0);
    EXPECT_EQ(anchor.lm.theta, std::numbers::pi / 2);
    EXPECT_EQ(anchor.lm.dist, 0.0);
    EXPECT_TRUE((anchor.trM * Eigen::Vector3d::UnitX()).isApprox(Eigen::Vector3d::UnitY(), 1e-15));
}

TEST(PosAnchor, ConvertsDegreesWithTheFactorFormedFirst) {
    // For these angles deg * (pi / 180) and deg * pi / 180 round differently.
    const PosAnchor anchor(0, 0, 0, 1, {}, {}, 3.0, 9.5);
    EXPECT_EQ(anchor.lm.phi, 3.0 * kRadiansPerDegree);
    EXPECT_EQ(anchor.lm.theta, 9.5 * kRadiansPerDegree);
    EXPECT_NE(anchor.lm.phi, 3.0 * std::numbers::pi / 180.0);
}

TEST(PosAnchor, KeepsTheListsInTheirOrder) {
    const PosAnchor anchor(0, 0, 0, 1, {10, 20, 30}, {"y", "x", "z"}, 0, 0);
    EXPECT_EQ(anchor.rot.axis, (std::vector<std::string>{"y", "x", "z"}));
    EXPECT_EQ(anchor.rot.angle, (std::vector<double>{10, 20, 30}));
}

TEST(PosAnchor, RecomputesFromTheIdentity) {
    PosAnchor anchor = with_rotations({"z"}, {30});
    anchor.rot = PosAnchor::InputRot({"y"}, {45});
    anchor.trMatrix();
    EXPECT_TRUE(anchor.trM.isApprox(rotation('y', 45), 1e-15));
}

// A failing rotation leaves the product of the rotations before it in trM.
struct FailureCase {
    const char* name;
    std::vector<std::string> axis;
    std::vector<double> angle;
    const char* bad_axis;  // null: the angle list is too short
    Eigen::Matrix3d applied;
};

class FailingRotation : public testing::TestWithParam<FailureCase> {
  protected:
    static void expect_error(const FailureCase& c, const auto& action) {
        if (c.bad_axis != nullptr) {
            try {
                action();
                FAIL() << "no error";
            } catch (const InvalidAxisName& error) {
                EXPECT_STREQ(error.what(), "Invalid axis name");
                EXPECT_EQ(error.name(), c.bad_axis);
            }
        } else {
            EXPECT_THROW(action(), std::out_of_range);
        }
    }
};

TEST_P(FailingRotation, ConstructionFails) {
    const FailureCase& c = GetParam();
    expect_error(c, [&] { with_rotations(c.axis, c.angle); });
}

TEST_P(FailingRotation, TrMatrixKeepsTheRotationsBeforeTheFailure) {
    const FailureCase& c = GetParam();
    PosAnchor anchor = with_rotations({"x"}, {77});
    anchor.rot = PosAnchor::InputRot(c.axis, c.angle);
    expect_error(c, [&] { anchor.trMatrix(); });
    EXPECT_TRUE(anchor.trM.isApprox(c.applied, 1e-15)) << anchor.trM;
}

INSTANTIATE_TEST_SUITE_P(
    PosAnchor, FailingRotation,
    testing::Values(
        FailureCase{"unknown_after_z", {"z", "q", "y"}, {30, 10, 20}, "q", rotation('z', 30)},
        FailureCase{"upper_case", {"X"}, {10}, "X", Eigen::Matrix3d::Identity()},
        FailureCase{"trailing_space", {"y", "z "}, {-15, 10}, "z ", rotation('y', -15)},
        FailureCase{"empty_name", {""}, {10}, "", Eigen::Matrix3d::Identity()},
        FailureCase{"fewer_angles",
                    {"z", "y", "x"},
                    {30, -10},
                    nullptr,
                    rotation('z', 30) * rotation('y', -10)},
        FailureCase{
            "missing_angle_before_bad_name", {"q"}, {}, nullptr, Eigen::Matrix3d::Identity()}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
