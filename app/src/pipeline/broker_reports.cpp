#include "app/pipeline/broker_reports.hpp"

namespace app {

void broker_report_inbox::offer(std::string line, const std::string& anchor_mac) {
    std::lock_guard lock(mutex_);
    ++counts_.received;
    heard_.insert(anchor_mac);
    if (lines_.size() >= capacity_) {
        lines_.pop_front();
        ++counts_.dropped;
    }
    lines_.push_back(std::move(line));
}

void broker_report_inbox::count_malformed() {
    std::lock_guard lock(mutex_);
    ++counts_.malformed;
}

void broker_report_inbox::take_all(std::vector<std::string>& lines) {
    lines.clear();
    std::lock_guard lock(mutex_);
    while (!lines_.empty()) {
        lines.push_back(std::move(lines_.front()));
        lines_.pop_front();
    }
}

void broker_report_inbox::start_listening_for_anchors() {
    std::lock_guard lock(mutex_);
    heard_.clear();
}

std::vector<std::string> broker_report_inbox::heard_anchors() const {
    std::lock_guard lock(mutex_);
    return {heard_.begin(), heard_.end()};
}

broker_report_counts broker_report_inbox::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

bool broker_report_inbox::is_link_on() const {
    std::lock_guard lock(mutex_);
    return link_on_;
}

void broker_report_inbox::set_link_on(bool on) {
    std::lock_guard lock(mutex_);
    link_on_ = on;
    if (!on) lines_.clear();
}

}  // namespace app
