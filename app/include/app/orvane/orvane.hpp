#pragma once
// The cloud module of the server (one per process): loaded at start-up with the settings of
// "config.json" and the environment, it registers the cloud endpoints and either starts the
// position senders or serves "/orvane/pos". The functions below are what the rest of the server
// calls; before load_cloud_module the reporting functions throw std::runtime_error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/orvane/cloud_client.hpp"
#include "app/web_application.hpp"

namespace app::orvane {

// Reads the settings from the web application's configuration object and the environment, makes
// the module, registers its endpoints and starts the senders (websocket option off) or
// "/orvane/pos". Call once at start-up.
void load_cloud_module(web_application& web);

// The module, or null before load_cloud_module.
std::shared_ptr<cloud_client> cloud_module();

// Hands the module its run-engine and anchor-scan operations.
void registerCallbacks(run_engine_callback run_engine, scan_anchors_callback scan_anchors);

// The calculation pass's cloud report of one tag position in the run's frame (metres): converts it
// to latitude and longitude and queues it. Reading loop only.
geo_position send_position(const std::string& device, double x, double y, double z,
                           const nlohmann::ordered_json& floor_index = 0);

// send_position throttled per tag (1500 ms; 0 with the websocket option): nothing when the tag is
// not due at now_ms. A tag's first pass only starts its clock.
std::optional<geo_position> report_position(const std::string& device, double x, double y, double z,
                                            const nlohmann::ordered_json& floor_index,
                                            std::int64_t now_ms);

// The tag's latitude and longitude of its last report; 0, 0 before its first (and before load).
geo_position last_sent_position(const std::string& device);

bool register_device(const std::string& device, const geo_position& position);

}  // namespace app::orvane
