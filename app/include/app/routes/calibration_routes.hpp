#pragma once
// The calibration endpoints: POST "/api/calibration/solve" (on the calibration's own worker),
// "/api/calibration/apply" and "/api/calibration/undo" (on the link worker, as POST "/api/anchor"
// whose path they save through), and GET "/api/calibration" (the bearings kept and dropped). The
// calibration service is made here and kept by `web`.

#include "app/web_application.hpp"

namespace app {

void register_calibration_routes(web_application& web);

}  // namespace app
