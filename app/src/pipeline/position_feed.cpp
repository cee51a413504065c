#include "app/pipeline/position_feed.hpp"

#include <exception>
#include <iostream>
#include <string>

#include "app/pipeline/position_smoothing.hpp"

namespace app {

position_feed::position_feed(const coordinate_buffer& source, std::chrono::milliseconds period)
    : source_(source), period_(period) {}

position_feed::~position_feed() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t position_feed::add(listener call) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.emplace_back(id, std::move(call));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    return id;
}

void position_feed::remove(std::uint64_t id) {
    std::lock_guard calling(calling_);
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void position_feed::run() {
    // What the last positions were made from: a list never changes once buffered, so the same
    // oldest and newest list and size are the same buffer.
    result_list_ptr made_oldest;
    result_list_ptr made_newest;
    std::size_t made_size = 0;
    bool made = false;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
            if (listeners_.empty()) continue;
        }
        const auto lists = source_.copy();
        const result_list_ptr oldest = lists.empty() ? nullptr : lists.front();
        const result_list_ptr newest = lists.empty() ? nullptr : lists.back();
        if (made && oldest == made_oldest && newest == made_newest && lists.size() == made_size) {
            continue;
        }
        made = true;
        made_oldest = oldest;
        made_newest = newest;
        made_size = lists.size();
        const lean_position_list positions =
            std::make_shared<const std::vector<lean_position>>(lean_positions(lists));

        std::lock_guard calling(calling_);
        std::vector<listener> calls;
        {
            std::lock_guard lock(mutex_);
            for (const auto& entry : listeners_) calls.push_back(entry.second);
        }
        for (const auto& call : calls) {
            try {
                call(positions);
            } catch (const std::exception& error) {
                std::cout << std::string("position feed listener: ") + error.what() + "\n"
                          << std::flush;
            }
        }
    }
}

}  // namespace app
