#pragma once
// Provider mode: the "omlox" settings of "config.json" that make the server push its tags'
// locations to another hub ("hub_url", "provider_id_prefix", "push"). The hub's bearer token is
// no setting: it comes from the environment (AOA_OMLOX_TOKEN) only.

#include <string>

#include <nlohmann/json.hpp>

namespace app::omlox {

struct push_settings {
    bool push = false;
    std::string hub_url;             // the hub's base, "http(s)://host[:port][/prefix]"
    std::string provider_id_prefix;  // put before each tag id to make its provider id there
};

// {"hub_url": "", "provider_id_prefix": "", "push": false}
nlohmann::ordered_json default_push_settings();

// The settings under "omlox" of `config` (the defaults where it has none). Throws
// std::invalid_argument naming what is wrong: a value of the wrong type, a "hub_url" that is not
// http or https while "push" is on, a URL that holds a user name or password, a prefix longer than
// 64 bytes.
push_settings push_settings_from(const nlohmann::json& config);

// Where the locations go: "<hub_url>/v2/providers/locations" ("/v2" not doubled when the URL
// ends in it).
std::string push_locations_url(const std::string& hub_url);

}  // namespace app::omlox
