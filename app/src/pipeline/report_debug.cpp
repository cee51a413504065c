#include "app/pipeline/report_debug.hpp"

#include <df_report/millis.hpp>

namespace app {

nlohmann::ordered_json report_debug::to_json() const {
    return {
        {"beacon_last_updated_ms", beacon_last_updated_ms},
        {"beacon_last_updated_str", df_report::ms_text(beacon_last_updated_ms)},
        {"last_anchor", last_anchor},
        {"last_uudf", last_uudf},
        {"last_urc_dict", last_urc_dict.to_json()},
    };
}

}  // namespace app
