#pragma once
// The server's zones: kept in "zones.json" (replaced whole through write_file_atomically, so a
// crash leaves the old or the new list), changed through the API, and followed by every tag's
// smoothed position. Each change is saved before it takes effect; a change that cannot be saved
// is refused and the zones stay as they were.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <thread_safety/mutex.hpp>

#include "app/zones/zone_events.hpp"
#include "app/zones/zones.hpp"

namespace app {

inline constexpr const char* ZONES_FILE = "zones.json";

// A change the caps or the ids do not allow (answered 400 with the message).
class zone_refused : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

class zone_service {
  public:
    // Loads `file` when it exists. A file that cannot be read as zones is renamed to
    // "<file>.unusable" (and logged) so that the next save does not destroy it; of zones that
    // share an id the first is kept (and the others logged).
    zone_service(std::filesystem::path file, zone_event_subscribers& events,
                 zone_limits limits = {});

    const zone_limits& limits() const noexcept { return limits_; }

    std::vector<zone> list() const;
    // Every zone with the tags inside it: [{"id", "name", "polygon", "tags": [...]}, ...].
    nlohmann::ordered_json list_with_members() const;
    // Adds `zone` under a new id and saves. Throws std::system_error when it cannot be saved, and
    // zone_refused when the site has "max_zones" zones or no id is left.
    zone add(zone zone);
    // Replaces zone `id` (keeping its id); nothing when there is none. Throws like add().
    std::optional<zone> replace(std::int64_t id, zone zone);
    // Deletes zone `id`; false when there is none. Tags inside it get an exit event.
    bool remove(std::int64_t id);

    // Follows the positions (the position feed's thread) and publishes the events they cause.
    void follow(const std::vector<lean_position>& positions);
    // Forgets what is kept of `tags` (the server forgot them), or of every tag `known` does not
    // name, without events.
    void forget_tags(const std::vector<std::string>& tags);
    void keep_only(const std::function<bool(std::string_view)>& known);
    // Tags kept by the membership (those inside a zone).
    std::size_t followed_tags() const;

  private:
    struct contents {
        std::int64_t next_id = 1;
        std::vector<zone> zones;
    };
    void save(const contents& next);
    void install(contents next);

    const std::filesystem::path file_;
    zone_event_subscribers& events_;
    const zone_limits limits_;
    // Held across a whole change (its save included), so changes are saved one at a time in order.
    thread_safety::mutex change_mutex_;
    mutable thread_safety::mutex mutex_ ACQUIRED_AFTER(change_mutex_);
    contents contents_ GUARDED_BY(mutex_);
    zone_index index_ GUARDED_BY(mutex_);
    zone_membership membership_ GUARDED_BY(mutex_);
};

}  // namespace app
