#include "app/pipeline/coordinate_buffer.hpp"

#include <utility>

namespace app {

void coordinate_buffer::drop_oldest_if_full() {
    result_list_ptr oldest;  // freed after the lock is released
    thread_safety::mutex_lock lock(mutex_);
    if (lists_.size() >= num_coordinate_buffer) {
        oldest = std::move(lists_.front());
        lists_.pop_front();
    }
}

result_list_ptr coordinate_buffer::append(position_list result,
                                          std::optional<std::uint64_t> epoch) {
    auto list = std::make_shared<const position_list>(std::move(result));
    thread_safety::mutex_lock lock(mutex_);
    if (epoch && *epoch != epoch_) return nullptr;
    lists_.push_back(list);
    return list;
}

void coordinate_buffer::clear() {
    std::deque<result_list_ptr> old;  // freed after the lock is released
    thread_safety::mutex_lock lock(mutex_);
    old.swap(lists_);
    ++epoch_;
}

std::uint64_t coordinate_buffer::epoch() const {
    thread_safety::mutex_lock lock(mutex_);
    return epoch_;
}

std::deque<result_list_ptr> coordinate_buffer::copy() const {
    thread_safety::mutex_lock lock(mutex_);
    return lists_;
}

std::size_t coordinate_buffer::size() const {
    thread_safety::mutex_lock lock(mutex_);
    return lists_.size();
}

result_list_ptr coordinate_buffer::newest() const {
    thread_safety::mutex_lock lock(mutex_);
    return lists_.empty() ? nullptr : lists_.back();
}

}  // namespace app
