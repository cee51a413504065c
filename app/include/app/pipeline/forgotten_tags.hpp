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

#include "app/subscriber_list.hpp"

namespace app {

using forgotten_tag_list = std::shared_ptr<const std::vector<std::string>>;

// Subscribers are called on the reading-loop thread with each batch and must return at once
// (take a lock held only briefly, or keep the list for a thread of your own). An empty batch is
// not published.
class forgotten_tags : public subscriber_list<forgotten_tag_list> {
  public:
    forgotten_tags() : subscriber_list("reading", "forgotten-tags") {}
    void publish(const forgotten_tag_list& tags) const {
        if (tags && !tags->empty()) subscriber_list::publish(tags);
    }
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
