#pragma once
// The history's read endpoints: "/api/history", "/api/history.csv", "/api/tags" and
// "/api/events", answered from the recorder's store.

#include <memory>

#include "app/history/history_recorder.hpp"
#include "app/web_application.hpp"

namespace app {

class link_worker;

// Registers the endpoints on `web`'s router; with a null `recorder` (history off) they answer 503,
// and so do they when the store cannot answer. The queries run on `worker`, which must not be the
// link worker (a scan must not hold them up) and is kept by the routes.
void register_history_routes(web_application& web, std::shared_ptr<const history_recorder> recorder,
                             std::shared_ptr<link_worker> worker);

}  // namespace app
