#include "app/anchor_list.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace app {

anchor_list::anchor_list() : anchors_(std::make_shared<const std::vector<anchor_ptr>>()) {}

anchor_snapshot anchor_list::snapshot() const {
    std::lock_guard lock(mutex_);
    return anchors_;
}

void anchor_list::replace(std::vector<anchor_ptr> anchors) {
    auto next = std::make_shared<const std::vector<anchor_ptr>>(std::move(anchors));
    std::lock_guard lock(mutex_);
    anchors_ = std::move(next);
}

void anchor_list::append(anchor_ptr anchor) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<std::vector<anchor_ptr>>(*anchors_);
    next->push_back(std::move(anchor));
    anchors_ = std::move(next);
}

void anchor_list::clear() {
    replace({});
}

namespace {

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string without_colons(std::string_view mac) {
    std::string bare;
    std::copy_if(mac.begin(), mac.end(), std::back_inserter(bare), [](char c) { return c != ':'; });
    return bare;
}

}  // namespace

anchor_ptr find_anchor_from_id(const std::vector<anchor_ptr>& anchors, std::string_view id) {
    const std::string lower_id = lower_case(id);
    for (const auto& anchor : anchors) {
        if (anchor->spa() != nullptr && anchor->com() == id) return anchor;
        if (anchor->mac == lower_id || anchor->mac == id || without_colons(anchor->mac) == id) {
            return anchor;
        }
    }
    return nullptr;
}

std::shared_ptr<const anchor_config> find_config_of_anchor(const std::vector<anchor_ptr>& anchors,
                                                           std::string_view id) {
    const anchor_ptr anchor = find_anchor_from_id(anchors, id);
    return anchor ? anchor->config() : nullptr;
}

}  // namespace app
