#pragma once
// Report lines that gateways publish to the broker, on their way to the reading loop: the third
// link next to the serial channels and the UDP receiver. The broker's thread offers each line
// (already checked to be a report), the reading loop takes them in each pass and handles them as
// UDP reports (same parser, same anchor lookup). Bounded: lines beyond the capacity are dropped
// and counted. A rescan while the link is on lists the anchors heard here: they are collected
// only while a scan listens, and at most kMaxHeardAnchors of them (anchor ids are outside text).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/anchors/anchors.hpp"

namespace app {

struct broker_report_counts {
    std::uint64_t received = 0;   // report lines taken in
    std::uint64_t malformed = 0;  // payloads that were no report line, ignored
    std::uint64_t dropped = 0;    // lines dropped because the reading loop fell behind
};

class broker_report_inbox : public heard_anchor_source {
  public:
    static constexpr std::size_t kMaxHeardAnchors = 4096;

    explicit broker_report_inbox(std::size_t capacity = 4096) : capacity_(capacity) {}

    // A payload from the broker: a report line of `anchor_mac` (its 12-character id), or nothing
    // when the payload was malformed (counted).
    void offer(std::string line, const std::string& anchor_mac);
    void count_malformed();
    // Moves every waiting line into `lines` (emptied first).
    void take_all(std::vector<std::string>& lines);
    // Forgets the anchors heard so far; those heard from now on are returned by heard_anchors.
    void start_listening_for_anchors() override;
    // Ends the listening: the anchors heard since it started, which are then forgotten.
    std::vector<std::string> heard_anchors() override;
    broker_report_counts counts() const;
    // True while reports from the broker are wanted ("subscribe_reports").
    bool is_link_on() const;
    void set_link_on(bool on);

  private:
    const std::size_t capacity_;
    mutable thread_safety::mutex mutex_;
    std::deque<std::string> lines_ GUARDED_BY(mutex_);
    std::set<std::string> heard_ GUARDED_BY(mutex_);
    bool listening_ GUARDED_BY(mutex_) = false;
    broker_report_counts counts_ GUARDED_BY(mutex_);
    bool link_on_ GUARDED_BY(mutex_) = false;
};

}  // namespace app
