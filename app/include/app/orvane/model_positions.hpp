#pragma once
// Cloud mode: what the cloud reporter does with each position the calculation pass solves in the
// building model's frame.

#include <memory>

#include "app/orvane/cloud_client.hpp"
#include "app/pipeline/calculation.hpp"
#include "app/pipeline/coordinate_buffer.hpp"
#include "app/pipeline/pipeline.hpp"

namespace app::orvane {

// Averages the record's model-frame position with the tag's ones in `coordinates`, reports it to
// the cloud through `module` (throttled per tag) and sets the record's "lat" and "long" to the
// tag's last reported position. `last_anchor` is the last anchor that went into the position;
// throws unless it was placed by the building model.
void report_model_position(cloud_client& module, const coordinate_buffer& coordinates,
                           position_result& record, const Anchor& last_anchor);

// Makes report_model_position over `module` and the coordinate buffer of `state` its passes' step
// for model-frame records; the step keeps `module`.
void install_model_position_reporting(pipeline& state, std::shared_ptr<cloud_client> module);

}  // namespace app::orvane
