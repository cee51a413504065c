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
    return config_;
}

void Anchor::set_config(std::optional<anchor_config> config) {
    std::shared_ptr<const anchor_config> next;
    if (config && !config->is_null())
        next = std::make_shared<const anchor_config>(std::move(*config));
    thread_safety::mutex_lock lock(config_mutex_);
    config_ = std::move(next);
}

}  // namespace app
