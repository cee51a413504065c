// Clearing the anchors ends the position stream: the coordinate buffer empties, and a pass that
// began with the old anchors does not put its result back.
#include <gtest/gtest.h>

#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/position_smoothing.hpp"
#include "app/routes/anchor_routes.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

class ClearPositions : public PipelineTest {
  protected:
    // Two reports of a tag at (2, 3) from every anchor of `list`: a result at the last one.
    void report_rounds(const std::vector<app::anchor_ptr>& list,
                       std::optional<std::uint64_t> epoch) {
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < kSquare.size(); ++i) {
                app::get_angle_from_urc(
                    state,
                    report_line("FACE00000001", azimuth_towards(kSquare[i], 2, 3), 0,
                                kSquare[i].bare),
                    list[i].get(), list, epoch);
            }
        }
    }
};

TEST_F(ClearPositions, ClearingTheAnchorsEmptiesTheStream) {
    state.anchors.replace(square_anchors());
    report_rounds(*state.anchors.snapshot(), std::nullopt);
    ASSERT_FALSE(app::smooth_positions(state.coordinates.copy()).empty());

    app::clear_anchors(state);

    EXPECT_TRUE(state.anchors.empty());
    EXPECT_EQ(result_lists(), 0u);
    EXPECT_TRUE(app::smooth_positions(state.coordinates.copy()).empty());
}

TEST_F(ClearPositions, APassOvertakenByTheClearAddsNoResult) {
    // Counted by the rule of every anchor: one result once every anchor has a median.
    state.coverage.all_anchors = true;
    state.anchors.replace(square_anchors());
    const auto epoch = state.coordinates.epoch();
    const auto snapshot = state.anchors.snapshot();

    app::clear_anchors(state);
    report_rounds(*snapshot, epoch);
    EXPECT_EQ(result_lists(), 0u);

    // The next pass, of the new epoch, adds its results again.
    state.anchors.replace(square_anchors());
    report_rounds(*state.anchors.snapshot(), state.coordinates.epoch());
    EXPECT_EQ(result_lists(), 1u);
}

}  // namespace
