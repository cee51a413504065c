#include <df_report/azimuth.hpp>

#include <iomanip>

#include <gtest/gtest.h>

namespace {

struct Correction {
    double psi;
    double theta;
    double expected;
};

// Exact doubles: the angle buffers truncate these to whole degrees, so an ulp matters.
TEST(MakePhi, GivesTheExactCorrectedAzimuth) {
    const Correction cases[] = {
        {35, 0, 35.0},
        {30, 0, 29.999999999999996},
        {-30, 0, -29.999999999999996},
        {150, 0, 29.999999999999996},  // beyond 90 folds back
        {60, 40, 90.0},                // the ratio saturates
        {-60, 40, -90.0},
        {10, 90, 90.0},  // cos(90 deg) is tiny and positive
        {-10, 90, -90.0},
        {10, -90, 90.0},
        {0, 90, 0.0},
        {0, -90, 0.0},
        {-27, 0, -26.999999999999996},  // the factor pi/180, not x * pi / 180
        {-46, 0, -45.999999999999993},
    };
    for (const auto& c : cases) {
        const double phi = df_report::make_phi(c.psi, c.theta);
        EXPECT_EQ(phi, c.expected)
            << std::setprecision(17) << "psi " << c.psi << " theta " << c.theta << " gives " << phi;
    }
}

TEST(MakePhi, ElevationWidensTheAzimuth) {
    EXPECT_NEAR(df_report::make_phi(20, 30), 23.2617, 0.00005);
    EXPECT_NEAR(df_report::make_phi(-20, -30), -23.2617, 0.00005);
}

TEST(MakePhi, StaysWithinNinetyDegreesForEveryWholeAngle) {
    for (int psi = -360; psi <= 360; ++psi) {
        for (int theta = -90; theta <= 90; ++theta) {
            const double phi = df_report::make_phi(psi, theta);
            ASSERT_GE(phi, -90.0) << psi << " " << theta;
            ASSERT_LE(phi, 90.0) << psi << " " << theta;
        }
    }
}

}  // namespace
