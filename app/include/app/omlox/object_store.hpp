#pragma once
// A bounded set of JSON objects named by a UUID ("id"), kept in a file of its own in the data
// folder, written whole and atomically on every change. The hub's zones and trackables live in
// one each. Reads come from the io thread, changes from the link worker: the set is guarded.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <thread_safety/mutex.hpp>

namespace app::omlox {

// Thrown by add() when the store holds its maximum.
class store_full : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class object_store {
  public:
    // Checks a body and returns the object to keep, its "id" set to `id`; throws
    // std::invalid_argument with a message for the client.
    using validator =
        std::function<nlohmann::ordered_json(const nlohmann::json& body, const std::string& id)>;

    // Loads `file` (its objects under `key`) when it is there; objects that no longer pass
    // `check` and any beyond `max_objects` are left out (and logged). `builtin` objects are
    // always there, first, and cannot be removed; a stored change of one replaces it.
    object_store(std::filesystem::path file, std::string key, std::size_t max_objects,
                 validator check, std::vector<nlohmann::ordered_json> builtin = {});

    std::vector<nlohmann::ordered_json> list() const;
    std::optional<nlohmann::ordered_json> find(const std::string& id) const;

    // The stored object. Throws std::invalid_argument, store_full, or std::system_error when the
    // file cannot be written (the set is then unchanged).
    nlohmann::ordered_json add(const nlohmann::json& body);
    // Nothing when there is no such object; throws as add().
    std::optional<nlohmann::ordered_json> replace(const std::string& id,
                                                  const nlohmann::json& body);
    // False when there is no such object; throws std::invalid_argument for a built-in one.
    bool remove(const std::string& id);

    std::size_t max_objects() const noexcept { return max_objects_; }

  private:
    void save(const std::vector<nlohmann::ordered_json>& objects) const;

    const std::filesystem::path file_;
    const std::string key_;
    const std::size_t max_objects_;
    const validator check_;
    std::vector<std::string> builtin_ids_;
    mutable thread_safety::mutex mutex_;
    std::vector<nlohmann::ordered_json> objects_ GUARDED_BY(mutex_);
};

// A new random (version 4) UUID, lower case.
std::string new_uuid();

}  // namespace app::omlox
