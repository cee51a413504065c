#pragma once
// The dump log's share of the result lists: while `df_logger_on` is set, each new result list
// becomes one dump-log object followed by ",".

#include <string>

#include "app/pipeline/result_subscribers.hpp"

namespace app {

// {anchorMac, beaconId, rawAngleH, rawAngleV, inputPosAngleAfterBuffersH,
//  inputPosAngleAfterBuffersV, rawButton, resultPos, debug_update_angles_thread} in compact JSON
// with non-ASCII text escaped. Needs `update.report`.
std::string dump_log_entry(const result_update& update);

// Registers the dump log with the reading loop's result subscribers; later calls do nothing.
void subscribe_dump_log();

}  // namespace app
