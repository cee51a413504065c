#pragma once
// The cloud module's endpoints: "/api/kivotra/setup", "/register", "/login", "/buildings",
// "/anchors", "/uploadbuildingmodel", "/run", and the position websocket "/orvane/pos". Service
// calls run on a cloud worker thread of their own; the anchor set-up and the run, which change the
// anchors, run on the link worker.

#include <memory>

#include "app/orvane/cloud_client.hpp"
#include "app/web_application.hpp"

namespace app::orvane {

void register_cloud_routes(web_application& web, std::shared_ptr<cloud_client> client);

// "/orvane/pos": with the websocket option off, an opened connection is closed at once without a
// message; with it on, each connected client receives every queued report as one JSON text
// message. The wait for the next report is bounded, so a client that left is noticed.
void register_position_websocket(web_application& web, std::shared_ptr<cloud_client> client);

}  // namespace app::orvane
