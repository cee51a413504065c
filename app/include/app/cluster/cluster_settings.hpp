#pragma once
// The "cluster" settings of "config.json": whether this server is one of several of its site,
// its name, and the PostgreSQL database that holds the site's lock.

#include <string>

#include <nlohmann/json.hpp>

namespace app {

struct cluster_settings {
    bool enabled = false;
    std::string name;      // "" : the host name
    std::string lock_url;  // "" : the history's "url"
};

nlohmann::ordered_json default_cluster_settings();

// The settings of `config` with "name" and "lock_url" filled in; a setting that is missing or not
// a valid value keeps its default (and is logged).
cluster_settings cluster_settings_from(const nlohmann::ordered_json& config);

}  // namespace app
