#pragma once
// Where the reading loop says which tags it forgot (lost longer than "tag_forget_s", or pushed out
// beyond "max_tags"), so that everything else that keeps something per tag (the history's
// interval check, the zones' membership, the MQTT positions) forgets it too and a stream of
// made-up ids costs bounded memory everywhere. Called from the forget pass (twice a second, or
// when a new tag passes "max_tags"), never per report.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <thread_safety/mutex.hpp>

namespace app {

using forgotten_tag_list = std::shared_ptr<const std::vector<std::string>>;

class forgotten_tags {
  public:
    // Called on the reading-loop thread with each batch; must return at once (take a lock held
    // only briefly, or keep the list for a thread of your own).
    using subscriber = std::function<void(const forgotten_tag_list&)>;

    std::uint64_t add(subscriber call) EXCLUDES(mutex_);
    // After it returns, `id`'s subscriber is not called any more.
    void remove(std::uint64_t id) EXCLUDES(mutex_);
    // Calls every subscriber in the order added; one that throws does not stop the others.
    void publish(const forgotten_tag_list& tags) const EXCLUDES(mutex_);

  private:
    mutable thread_safety::mutex mutex_;
    std::vector<std::pair<std::uint64_t, subscriber>> entries_ GUARDED_BY(mutex_);
    std::uint64_t next_id_ GUARDED_BY(mutex_) = 1;
};

// The forgotten tags a holder has not yet dropped, kept for the holder's own thread. Bounded: past
// `most` names (while the holder's thread is idle and a flood of made-up ids is forgotten) it
// keeps only that some were lost, which the holder answers by keeping only the tags the reading
// loop still knows (published_tag_status).
class forgotten_tag_inbox {
  public:
    explicit forgotten_tag_inbox(std::size_t most = 16384) : most_(most) {}
    void put(const forgotten_tag_list& tags) EXCLUDES(mutex_);
    // The names put since the last take, and whether some were lost to the bound.
    struct taken {
        std::vector<forgotten_tag_list> lists;
        bool overflowed = false;
    };
    taken take() EXCLUDES(mutex_);

  private:
    const std::size_t most_;
    thread_safety::mutex mutex_;
    std::vector<forgotten_tag_list> lists_ GUARDED_BY(mutex_);
    std::size_t names_ GUARDED_BY(mutex_) = 0;
    bool overflowed_ GUARDED_BY(mutex_) = false;
};

}  // namespace app
