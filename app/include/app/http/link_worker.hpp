#pragma once
// The link worker: one thread that runs, one at a time, every handler that touches the anchors,
// the serial channels, the UDP receiver, the anchor file or "config.json" (and the configuration
// record). The io thread stays free meanwhile, so websockets and "/time" keep flowing during a
// long scan; the worker completes the HTTP response itself.

#include <functional>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/http/http_response.hpp"

namespace app {

class link_worker {
  public:
    link_worker();
    ~link_worker();
    link_worker(const link_worker&) = delete;
    link_worker& operator=(const link_worker&) = delete;

    // Queues `job`; jobs run in the order posted. A job must not throw.
    void post(std::function<void()> job);

    // Lets the running job finish, drops the queued ones and joins the thread. Idempotent.
    void stop();

    bool on_worker_thread() const noexcept;

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

// Answers `request` with the JSON answer that `job` computes on the link worker; an exception from
// the job becomes the error answer (500 unless it is an http_error). Returns at once.
handling_status post_to_link_worker(link_worker& worker, const request_handle& request,
                                    std::function<json_answer()> job);

// Like post_to_link_worker, for jobs that build the response themselves (a file, for instance).
handling_status post_response_to_link_worker(
    link_worker& worker, const request_handle& request,
    std::function<handling_status(const request_handle&)> job);

}  // namespace app
