#pragma once
// The coordinate buffer: the last num_coordinate_buffer non-empty result lists (position result
// records, see calculation.hpp), oldest first, with the lock that guards them. The reading loop is
// its only writer; the websocket loops and the position feed copy it. A list never changes once it
// is in the buffer, so readers copy the pointers and read the lists after the lock is released.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include <thread_safety/mutex.hpp>

#include "app/pipeline/calculation.hpp"

namespace app {

inline constexpr std::size_t num_coordinate_buffer = 16;
using result_list_ptr = std::shared_ptr<const position_list>;

class coordinate_buffer {
  public:
    // Makes room for the next list: drops the oldest when the buffer is full. Its records are
    // freed after the lock is released, so readers need not wait for that.
    void drop_oldest_if_full();
    // Appends `result` and gives the list as it entered the buffer, or null when `epoch` is given
    // and a clear came after it was read (the pass's result was made from the old anchors).
    result_list_ptr append(position_list result, std::optional<std::uint64_t> epoch);
    // Empties the buffer and starts a new epoch. For a clear of the anchor list: call it after the
    // list is emptied.
    void clear();
    // The current epoch, to be read before a pass takes its snapshot of the anchor list.
    std::uint64_t epoch() const;

    std::deque<result_list_ptr> copy() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The newest list, or null when the buffer is empty.
    result_list_ptr newest() const;

  private:
    mutable thread_safety::mutex mutex_;
    std::deque<result_list_ptr> lists_ GUARDED_BY(mutex_);
    // Counts the clears.
    std::uint64_t epoch_ GUARDED_BY(mutex_) = 0;
};

}  // namespace app
