#include "app/anchors/anchor_list.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace app {

anchor_list::anchor_list() : anchors_(std::make_shared<const std::vector<anchor_ptr>>()) {}

anchor_snapshot anchor_list::snapshot() const {
    thread_safety::mutex_lock lock(mutex_);
    return anchors_;
}

void anchor_list::replace(std::vector<anchor_ptr> anchors) {
    auto next = std::make_shared<const std::vector<anchor_ptr>>(std::move(anchors));
    thread_safety::mutex_lock lock(mutex_);
    anchors_ = std::move(next);
    ++generation_;
}

void anchor_list::append(anchor_ptr anchor) {
    thread_safety::mutex_lock lock(mutex_);
    auto next = std::make_shared<std::vector<anchor_ptr>>(*anchors_);
    next->push_back(std::move(anchor));
    anchors_ = std::move(next);
    ++generation_;
}

std::uint64_t anchor_list::generation() const {
    thread_safety::mutex_lock lock(mutex_);
    return generation_;
}

void anchor_list::clear() {
    replace({});
}

namespace {

// Whether `mac` reads `id` in lower case.
bool equals_lowered(std::string_view mac, std::string_view id) {
    return mac.size() == id.size() &&
           std::equal(mac.begin(), mac.end(), id.begin(), [](char m, unsigned char c) {
               return m == static_cast<char>(std::tolower(c));
           });
}

// Whether `mac` with its colons left out reads `id`.
bool equal_without_colons(std::string_view mac, std::string_view id) {
    std::size_t next = 0;
    for (const char c : mac) {
        if (c == ':') continue;
        if (next == id.size() || id[next] != c) return false;
        ++next;
    }
    return next == id.size();
}

}  // namespace

// Runs for every UDP report, so it compares in place rather than building texts.
anchor_ptr find_anchor_from_id(const std::vector<anchor_ptr>& anchors, std::string_view id) {
    for (const auto& anchor : anchors) {
        if (anchor->spa() != nullptr && anchor->com() == id) return anchor;
        const std::string_view mac = anchor->mac;
        if (equals_lowered(mac, id) || mac == id || equal_without_colons(mac, id)) return anchor;
    }
    return nullptr;
}

std::shared_ptr<const anchor_config> find_config_of_anchor(const std::vector<anchor_ptr>& anchors,
                                                           std::string_view id) {
    const anchor_ptr anchor = find_anchor_from_id(anchors, id);
    return anchor ? anchor->config() : nullptr;
}

}  // namespace app
