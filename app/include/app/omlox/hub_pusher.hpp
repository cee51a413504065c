#pragma once
// Provider mode: our tags' locations sent on to another hub with "PUT /v2/providers/locations".
// Locations wait in a bounded queue (the oldest give way, counted); one thread of the pusher's own
// sends them in batches, retries a batch that gets no answer or a 5xx (also 408 and 429) with a
// growing pause, and gives it up (counted) after kMaxAttempts or at once when the hub refuses it
// (any other 4xx). Nothing that offers locations ever waits for the hub.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <thread_safety/mutex.hpp>

#include "app/omlox/push_figures.hpp"

namespace app::omlox {

struct push_request {
    std::string url;
    std::string body;   // a JSON array of Location objects
    std::string token;  // the bearer token, "" for none
};

// Sends one request; the answer's HTTP status. Throws std::runtime_error when there is no answer
// (its message must name no header). `abort` turns true when the pusher stops.
using push_sender = std::function<long(const push_request&, const std::atomic<bool>& abort)>;

// The HTTP client of the server (libcurl), each call bounded by kPushCallTimeout.
long http_push(const push_request& request, const std::atomic<bool>& abort);
inline constexpr std::chrono::milliseconds kPushCallTimeout{5000};

struct push_timing {
    std::chrono::milliseconds first_pause{500};  // after the first failure of a batch
    std::chrono::milliseconds most_pause{8000};  // the pause doubles up to this
};

class hub_pusher {
  public:
    static constexpr std::size_t kQueueCapacity = 4096;
    static constexpr std::size_t kBatchMost = 256;
    static constexpr int kMaxAttempts = 5;

    // `url` is where the batches go (push_locations_url); `figures` must outlive the pusher.
    hub_pusher(std::string url, std::string token, push_sender send, push_figures& figures,
               push_timing timing = {});
    hub_pusher(const hub_pusher&) = delete;
    hub_pusher& operator=(const hub_pusher&) = delete;
    // Ends the thread (a request in flight is aborted); what still waits is not sent.
    ~hub_pusher();

    // Any thread; returns at once.
    void offer(std::vector<nlohmann::ordered_json> locations) EXCLUDES(mutex_);

  private:
    void run() EXCLUDES(mutex_);
    // Sends one batch until it is taken or given up.
    void deliver(const std::vector<nlohmann::ordered_json>& batch) EXCLUDES(mutex_);
    // False when the pusher stops during the pause.
    bool pause(std::chrono::milliseconds length) EXCLUDES(mutex_);

    const std::string url_;
    const std::string token_;
    const push_sender send_;
    push_figures& figures_;
    const push_timing timing_;
    std::atomic<bool> stopping_{false};
    mutable thread_safety::mutex mutex_;
    thread_safety::condition_variable wake_;
    std::deque<nlohmann::ordered_json> queue_ GUARDED_BY(mutex_);
    bool stop_ GUARDED_BY(mutex_) = false;
    std::thread worker_;
};

}  // namespace app::omlox
