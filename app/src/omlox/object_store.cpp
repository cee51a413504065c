#include "app/omlox/object_store.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "app/atomic_file.hpp"
#include "app/logging.hpp"

namespace app::omlox {
namespace {

bool has_id(const nlohmann::ordered_json& object, const std::string& id) {
    const auto found = object.find("id");
    return found != object.end() && found->is_string() && found->get<std::string>() == id;
}

}  // namespace

std::string new_uuid() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t high = (random() & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    const std::uint64_t low = (random() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF,
                       high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFULL);
}

object_store::object_store(std::filesystem::path file, std::string key, std::size_t max_objects,
                           validator check, std::vector<nlohmann::ordered_json> builtin)
    : file_(std::move(file)),
      key_(std::move(key)),
      max_objects_(max_objects),
      check_(std::move(check)) {
    std::vector<nlohmann::ordered_json> objects = std::move(builtin);
    for (const auto& object : objects) builtin_ids_.push_back(object.at("id").get<std::string>());
    std::ifstream in(file_);
    if (in) {
        const auto log = console_logger("omlox");
        const auto stored = nlohmann::json::parse(in, nullptr, false);
        const auto list = stored.is_object() ? stored.find(key_) : stored.end();
        if (list == stored.end() || !list->is_array()) {
            log->error("{}: no \"{}\" list; starting without the stored objects", file_.string(),
                       key_);
        } else {
            for (const auto& body : *list) {
                try {
                    const std::string id = body.at("id").get<std::string>();
                    auto object = check_(body, id);
                    const auto same = std::find_if(objects.begin(), objects.end(),
                                                   [&](const auto& o) { return has_id(o, id); });
                    if (same != objects.end()) {
                        *same = std::move(object);
                    } else if (objects.size() < max_objects_) {
                        objects.push_back(std::move(object));
                    } else {
                        log->error("{}: more than {} objects; the rest are left out",
                                   file_.string(), max_objects_);
                        break;
                    }
                } catch (const std::exception& error) {
                    log->error("{}: an object is left out: {}", file_.string(), error.what());
                }
            }
        }
    }
    thread_safety::mutex_lock lock(mutex_);
    objects_ = std::move(objects);
}

std::vector<nlohmann::ordered_json> object_store::list() const {
    thread_safety::mutex_lock lock(mutex_);
    return objects_;
}

std::optional<nlohmann::ordered_json> object_store::find(const std::string& id) const {
    thread_safety::mutex_lock lock(mutex_);
    for (const auto& object : objects_) {
        if (has_id(object, id)) return object;
    }
    return std::nullopt;
}

void object_store::save(const std::vector<nlohmann::ordered_json>& objects) const {
    nlohmann::ordered_json file{{key_, objects}};
    write_file_atomically(file_, file.dump(2) + "\n");
}

nlohmann::ordered_json object_store::add(const nlohmann::json& body) {
    auto object = check_(body, new_uuid());
    thread_safety::mutex_lock lock(mutex_);
    if (objects_.size() >= max_objects_) {
        throw store_full(fmt::format("at most {} {} are kept", max_objects_, key_));
    }
    auto changed = objects_;
    changed.push_back(object);
    save(changed);
    objects_ = std::move(changed);
    return object;
}

std::optional<nlohmann::ordered_json> object_store::replace(const std::string& id,
                                                            const nlohmann::json& body) {
    auto object = check_(body, id);
    thread_safety::mutex_lock lock(mutex_);
    auto changed = objects_;
    const auto found =
        std::find_if(changed.begin(), changed.end(), [&](const auto& o) { return has_id(o, id); });
    if (found == changed.end()) return std::nullopt;
    *found = object;
    save(changed);
    objects_ = std::move(changed);
    return object;
}

bool object_store::remove(const std::string& id) {
    if (std::find(builtin_ids_.begin(), builtin_ids_.end(), id) != builtin_ids_.end()) {
        throw std::invalid_argument("the object " + id + " is built in and cannot be deleted");
    }
    thread_safety::mutex_lock lock(mutex_);
    auto changed = objects_;
    const auto found =
        std::find_if(changed.begin(), changed.end(), [&](const auto& o) { return has_id(o, id); });
    if (found == changed.end()) return false;
    changed.erase(found);
    save(changed);
    objects_ = std::move(changed);
    return true;
}

}  // namespace app::omlox
