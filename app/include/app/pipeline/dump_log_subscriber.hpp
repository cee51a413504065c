#pragma once
// The dump log's share of the result lists: while `df_logger_on` is set, each new result list
// becomes one dump-log object followed by ",".

#include <string>

#include "app/dump_log.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/result_subscribers.hpp"

namespace app {

// {anchorMac, beaconId, rawAngleH, rawAngleV, inputPosAngleAfterBuffersH,
//  inputPosAngleAfterBuffersV, rawButton, resultPos, debug_update_angles_thread} in compact JSON
// with non-ASCII text escaped. Needs `update.report`.
std::string dump_log_entry(const result_update& update);

// Registers `log` with `subscribers`, writing while the `df_logger_on` of `flags` is set; both
// must outlive the registration. Each pipeline registers its own once, when it is made.
void subscribe_dump_log(result_subscribers& subscribers, const dump_log& log,
                        const mode_flags& flags);

}  // namespace app
