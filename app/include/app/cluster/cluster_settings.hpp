#pragma once
// The "cluster" settings of "config.json": whether this server is one of several of its site,
// its name, the PostgreSQL database that holds the site's lock, and how the site's tags are split
// among its servers.

#include <string>

#include <nlohmann/json.hpp>

namespace app {

struct cluster_settings {
    bool enabled = false;
    std::string name;        // "" : the host name
    std::string lock_url;    // "" : the history's "url"
    int partitions = 1;      // 1: one lock for the whole site; up to kMaxPartitions
    int max_partitions = 0;  // the most partitions this server takes; 0: all of them
};

nlohmann::ordered_json default_cluster_settings();

// The settings of `config` with "name" and "lock_url" filled in; a setting that is missing or not
// a valid value keeps its default (and is logged).
cluster_settings cluster_settings_from(const nlohmann::ordered_json& config);

}  // namespace app
