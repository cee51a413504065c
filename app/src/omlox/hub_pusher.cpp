#include "app/omlox/hub_pusher.hpp"

#include <stdexcept>

#include "app/orvane/cloud_http.hpp"

namespace app::omlox {
namespace {

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool retried(long status) {
    return status >= 500 || status == 408 || status == 429 || status < 200;
}

}  // namespace

long http_push(const push_request& request, const std::atomic<bool>& abort) {
    orvane::cloud_request call;
    call.method = "PUT";
    call.url = request.url;
    call.body = request.body;
    call.headers.push_back("Content-Type: application/json");
    if (!request.token.empty()) call.headers.push_back("Authorization: Bearer " + request.token);
    try {
        return orvane::cloud_call(call, kPushCallTimeout, &abort).status;
    } catch (const orvane::cloud_unreachable& error) {
        throw std::runtime_error(error.what());
    }
}

hub_pusher::hub_pusher(std::string url, std::string token, push_sender send, push_figures& figures,
                       push_timing timing)
    : url_(std::move(url)),
      token_(std::move(token)),
      send_(std::move(send)),
      figures_(figures),
      timing_(timing) {
    figures_.update([](push_counters& counters) { counters.enabled = true; });
    worker_ = std::thread([this] { run(); });
}

hub_pusher::~hub_pusher() {
    {
        thread_safety::mutex_lock lock(mutex_);
        stop_ = true;
    }
    stopping_ = true;
    wake_.notify_all();
    worker_.join();
    figures_.update([](push_counters& counters) { counters.enabled = false; });
}

void hub_pusher::offer(std::vector<nlohmann::ordered_json> locations) {
    if (locations.empty()) return;
    std::uint64_t dropped = 0;
    std::size_t queued = 0;
    {
        thread_safety::mutex_lock lock(mutex_);
        for (auto& location : locations) {
            if (queue_.size() >= kQueueCapacity) {
                queue_.pop_front();
                ++dropped;
            }
            queue_.push_back(std::move(location));
        }
        queued = queue_.size();
    }
    figures_.update([&](push_counters& counters) {
        counters.dropped += dropped;
        counters.queued = queued;
    });
    wake_.notify_all();
}

void hub_pusher::run() {
    for (;;) {
        std::vector<nlohmann::ordered_json> batch;
        std::size_t left = 0;
        {
            thread_safety::mutex_lock lock(mutex_);
            while (!stop_ && queue_.empty()) wake_.wait(mutex_);
            if (stop_) return;
            while (!queue_.empty() && batch.size() < kBatchMost) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            left = queue_.size();
        }
        figures_.update([left](push_counters& counters) { counters.queued = left; });
        deliver(batch);
    }
}

void hub_pusher::deliver(const std::vector<nlohmann::ordered_json>& batch) {
    const push_request request{url_, nlohmann::ordered_json(batch).dump(), token_};
    auto next_pause = timing_.first_pause;
    for (int attempt = 1;; ++attempt) {
        long status = 0;
        std::string error;
        try {
            status = send_(request, stopping_);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        const bool taken = error.empty() && status >= 200 && status < 300;
        if (error.empty() && !taken) error = "the hub answered " + std::to_string(status);
        const bool again =
            !taken && (status == 0 || retried(status)) && attempt < kMaxAttempts && !stopping_;
        figures_.update([&](push_counters& counters) {
            ++counters.requests;
            if (taken) {
                counters.pushed += batch.size();
                counters.last_push_ms = wall_ms();
                return;
            }
            ++counters.failures;
            counters.last_error = error;
            if (!again) counters.dropped += batch.size();
        });
        if (!again) return;
        if (!pause(next_pause)) {
            figures_.update([&](push_counters& counters) { counters.dropped += batch.size(); });
            return;
        }
        next_pause = std::min(next_pause * 2, timing_.most_pause);
    }
}

bool hub_pusher::pause(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    thread_safety::mutex_lock lock(mutex_);
    while (!stop_ && std::chrono::steady_clock::now() < until) wake_.wait_until(mutex_, until);
    return !stop_;
}

}  // namespace app::omlox
