#include "app/http/link_worker.hpp"

#include <asio/post.hpp>

#include "app/logging.hpp"
#include "app/server_stop.hpp"

namespace app {

link_worker::link_worker() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

link_worker::~link_worker() {
    stop();
}

void link_worker::post(std::function<void()> job) {
    asio::post(io_, std::move(job));
}

void link_worker::stop() {
    work_.reset();
    io_.stop();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool link_worker::on_worker_thread() const noexcept {
    return thread_.get_id() == std::this_thread::get_id();
}

handling_status post_response_to_link_worker(
    link_worker& worker, const request_handle& request,
    std::function<handling_status(const request_handle&)> job) {
    worker.post([request, job = std::move(job)] {
        try {
            throw_if_server_stopping();
            job(request);
        } catch (...) {
            try {
                send_error(request, std::current_exception());
            } catch (const std::exception& error) {
                // The job had already answered (or the connection is gone): nothing left to say.
                console_logger("routes")->debug("No error answer possible: {}", error.what());
            }
        }
    });
    return restinio::request_accepted();
}

handling_status post_to_link_worker(link_worker& worker, const request_handle& request,
                                    std::function<json_answer()> job) {
    return post_response_to_link_worker(
        worker, request,
        [job = std::move(job)](const request_handle& req) { return send_json(req, job()); });
}

}  // namespace app
