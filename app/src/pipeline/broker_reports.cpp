#include "app/pipeline/broker_reports.hpp"

namespace app {

void broker_report_inbox::offer(std::string line, const std::string& anchor_mac) {
    thread_safety::mutex_lock lock(mutex_);
    ++counts_.received;
    if (listening_ && heard_.size() < kMaxHeardAnchors) heard_.insert(anchor_mac);
    if (lines_.size() >= capacity_) {
        lines_.pop_front();
        ++counts_.dropped;
    }
    lines_.push_back(std::move(line));
}

void broker_report_inbox::count_malformed() {
    thread_safety::mutex_lock lock(mutex_);
    ++counts_.malformed;
}

void broker_report_inbox::take_all(std::vector<std::string>& lines) {
    lines.clear();
    thread_safety::mutex_lock lock(mutex_);
    while (!lines_.empty()) {
        lines.push_back(std::move(lines_.front()));
        lines_.pop_front();
    }
}

void broker_report_inbox::start_listening_for_anchors() {
    thread_safety::mutex_lock lock(mutex_);
    heard_.clear();
    listening_ = true;
}

std::vector<std::string> broker_report_inbox::heard_anchors() {
    thread_safety::mutex_lock lock(mutex_);
    std::vector<std::string> heard(heard_.begin(), heard_.end());
    heard_.clear();
    listening_ = false;
    return heard;
}

broker_report_counts broker_report_inbox::counts() const {
    thread_safety::mutex_lock lock(mutex_);
    return counts_;
}

bool broker_report_inbox::is_link_on() const {
    thread_safety::mutex_lock lock(mutex_);
    return link_on_;
}

void broker_report_inbox::set_link_on(bool on) {
    thread_safety::mutex_lock lock(mutex_);
    link_on_ = on;
    if (!on) lines_.clear();
}

}  // namespace app
