#include "app/pipeline/forgotten_tags.hpp"

#include <algorithm>

#include "app/logging.hpp"

namespace app {

std::uint64_t forgotten_tags::add(subscriber call) {
    thread_safety::mutex_lock lock(mutex_);
    entries_.emplace_back(next_id_, std::move(call));
    return next_id_++;
}

void forgotten_tags::remove(std::uint64_t id) {
    thread_safety::mutex_lock lock(mutex_);
    std::erase_if(entries_, [id](const auto& entry) { return entry.first == id; });
}

void forgotten_tags::publish(const forgotten_tag_list& tags) const {
    if (!tags || tags->empty()) return;
    thread_safety::mutex_lock lock(mutex_);
    for (const auto& [id, call] : entries_) {
        try {
            call(tags);
        } catch (const std::exception& error) {
            console_logger("reading")->error("A forgotten-tags subscriber failed: {}",
                                             error.what());
        }
    }
}

void forgotten_tag_inbox::put(const forgotten_tag_list& tags) {
    if (!tags || tags->empty()) return;
    thread_safety::mutex_lock lock(mutex_);
    if (overflowed_) return;
    if (names_ + tags->size() > most_) {
        lists_.clear();
        names_ = 0;
        overflowed_ = true;
        return;
    }
    names_ += tags->size();
    lists_.push_back(tags);
}

forgotten_tag_inbox::taken forgotten_tag_inbox::take() {
    thread_safety::mutex_lock lock(mutex_);
    taken result{std::move(lists_), overflowed_};
    lists_.clear();
    names_ = 0;
    overflowed_ = false;
    return result;
}

}  // namespace app
