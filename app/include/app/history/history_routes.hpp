#pragma once
// The history's read endpoints: "/api/history", "/api/history.csv", "/api/tags" and
// "/api/events", answered from the recorder's store.

#include <memory>

#include "app/history/history_recorder.hpp"
#include "app/web_application.hpp"

namespace app {

// Registers the endpoints on `web`'s router; with a null `recorder` (history off) they answer 503.
void register_history_routes(web_application& web,
                             std::shared_ptr<const history_recorder> recorder);

}  // namespace app
