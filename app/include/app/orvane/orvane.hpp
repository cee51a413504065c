#pragma once
// The cloud module of the server: loaded at start-up with the settings of "config.json" and the
// environment, it registers the cloud endpoints and either starts the position senders or serves
// "/orvane/pos". The web application keeps it; the calculation pass reaches it through the step
// it installs in the pipeline.

#include <memory>

#include "app/orvane/cloud_client.hpp"
#include "app/web_application.hpp"

namespace app::orvane {

// Reads the settings from the web application's configuration object and the environment, makes
// the module, registers its endpoints, installs its model-frame step in the pipeline and starts
// the senders (websocket option off) or "/orvane/pos". Call once at start-up; the module is kept
// by `web` and handed back for the rest of the start-up.
std::shared_ptr<cloud_client> load_cloud_module(web_application& web);

}  // namespace app::orvane
