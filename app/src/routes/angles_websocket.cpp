// Placeholder until the pipeline lands: "/ws/angles" is not registered yet.
#include "app/angles_websocket.hpp"

namespace app {

void register_angles_websocket(web_application&) {}

}  // namespace app
