#include "app/cluster/cluster_module.hpp"

#include <cstdlib>
#include <memory>

#include "app/cluster/cluster_settings.hpp"
#include "app/cluster/partition_locks.hpp"
#include "app/cluster/site_lock.hpp"
#include "app/history/history_backend.hpp"
#include "app/logging.hpp"
#include "app/mqtt/mqtt_settings.hpp"
#include "app/postgresql/pg_connection.hpp"

namespace app {

void register_cluster(web_application& web) {
    const auto settings = cluster_settings_from(web.config().config);
    if (!settings.enabled) return;
    const auto log = console_logger("cluster", spdlog::level::info);
    auto& role = web.services().cluster;
    const bool partitioned = settings.partitions > 1;
    // A standby from the start: nothing is published until a lock is held.
    role.join(settings.name, settings.partitions, settings.max_partitions);
    const std::string site = mqtt_settings_from_config(web.config().config).site;
    std::optional<std::string> password;
    if (const char* given = std::getenv(PG_PASSWORD_VARIABLE); given && *given) password = given;
    // The reading loop solves only the tags of the partitions held; the role outlives the loop
    // (the web application stops the loop before its services end).
    if (partitioned) web.pipeline().admission.set_gate(&role);
    try {
        if (partitioned) {
            web.keep(std::make_shared<partition_locks>(settings.lock_url, password, site,
                                                       settings.partitions, settings.max_partitions,
                                                       role));
            log->info(
                "Cluster: server '{}' of site '{}', {} partitions, at most {} of them here "
                "(0: all), locks at {}",
                settings.name, site, settings.partitions, settings.max_partitions,
                settings.lock_url);
        } else {
            web.keep(std::make_shared<site_lock>(settings.lock_url, password, site, role));
            log->info("Cluster: server '{}' of site '{}', standby until it holds the lock at {}",
                      settings.name, site, settings.lock_url);
        }
    } catch (const pg_error& error) {
        // Never active without the lock: this server stays a standby.
        role.set_error(error.what());
        log->error("Cluster: {}; this server stays a standby", error.what());
    }
}

}  // namespace app
