#pragma once
// Start-up of the cluster: with "cluster"."enabled", this server joins its site's servers as a
// standby and the site lock's thread runs until the web application ends.

#include "app/web_application.hpp"

namespace app {

void register_cluster(web_application& web);

}  // namespace app
