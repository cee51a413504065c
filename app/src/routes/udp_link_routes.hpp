#pragma once
// The link switches GET and POST "/api/udp" and POST "/api/useuart", registered with the anchor
// endpoints.

#include "app/web_application.hpp"

namespace app {

void register_udp_link_routes(web_application& web);

}  // namespace app
