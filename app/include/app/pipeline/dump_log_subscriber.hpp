#pragma once
// The dump log's share of the result lists: while `df_logger_on` is set, each new result list
// becomes one dump-log object followed by ",".

#include <string>

#include "app/mode_flags.hpp"
#include "app/pipeline/result_subscribers.hpp"

namespace app {

// {anchorMac, beaconId, rawAngleH, rawAngleV, inputPosAngleAfterBuffersH,
//  inputPosAngleAfterBuffersV, rawButton, resultPos, debug_update_angles_thread} in compact JSON
// with non-ASCII text escaped. Needs `update.report`.
std::string dump_log_entry(const result_update& update);

// Registers the dump log with `subscribers`, writing while the `df_logger_on` of `flags` (which
// must outlive the registration) is set. Each pipeline registers it once, when it is made.
void subscribe_dump_log(result_subscribers& subscribers, const mode_flags& flags);

}  // namespace app
