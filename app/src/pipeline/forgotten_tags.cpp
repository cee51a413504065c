#include "app/pipeline/forgotten_tags.hpp"

#include <algorithm>

#include "app/logging.hpp"

namespace app {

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
