#include "app/anchors/anchor.hpp"

namespace app {

Anchor::Anchor(std::unique_ptr<qelvar_serial::SPA> spa, std::optional<anchor_config> config)
    : spa_(std::move(spa)) {
    set_config(std::move(config));
}

Anchor::~Anchor() {
    if (!spa_) return;
    try {
        spa_->close();
    } catch (...) {
        // A port that is already gone needs no closing.
    }
}

std::string Anchor::com() const {
    return spa_ ? spa_->getName() : std::string();
}

std::shared_ptr<const anchor_config> Anchor::config() const {
    thread_safety::mutex_lock lock(config_mutex_);
    if (!config_) return nullptr;
    return std::shared_ptr<const anchor_config>(config_, &config_->record);
}

std::shared_ptr<const configured_pose> Anchor::pose() const {
    thread_safety::mutex_lock lock(config_mutex_);
    if (!config_) return nullptr;
    return std::shared_ptr<const configured_pose>(config_, &config_->pose);
}

void Anchor::set_config(std::optional<anchor_config> config) {
    std::shared_ptr<const configuration> next;
    if (config && !config->is_null()) {
        configured_pose pose = read_configured_pose(*config);
        next = std::make_shared<const configuration>(
            configuration{std::move(*config), std::move(pose)});
    }
    thread_safety::mutex_lock lock(config_mutex_);
    config_ = std::move(next);
}

}  // namespace app
