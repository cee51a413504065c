#pragma once
// The position websocket "/ws/angles": switches direction finding on while clients are connected
// and streams the smoothed positions of the coordinate buffer about ten times a second.

#include "app/web_application.hpp"

namespace app {

void register_angles_websocket(web_application& web);

}  // namespace app
