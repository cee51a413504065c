#include "fuzz_support/fake_request.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "http/restinio_internals.hpp"

namespace fuzz_support {
namespace {

// Collects what the handler writes; complete once the final parts arrive.
class recording_connection final : public app::connection_base {
  public:
    explicit recording_connection(restinio::connection_id_t id) : app::connection_base(id) {}

    void write_response_parts(restinio::request_id_t, restinio::response_output_flags_t flags,
                              restinio::write_group_t group) override {
        std::lock_guard lock(mutex_);
        for (const auto& item : group.items()) {
            if (item.write_type() == restinio::writable_item_type_t::file_write_operation) {
                file_body_ = true;
                continue;
            }
            const auto buffer = item.buf();
            written_.append(static_cast<const char*>(buffer.data()), buffer.size());
        }
        group.invoke_after_write_notificator_if_exists(asio::error_code{});
        if (flags.m_response_parts == restinio::response_parts_attr_t::final_parts) {
            complete_ = true;
            done_.notify_all();
        }
    }

    void check_timeout(std::shared_ptr<restinio::tcp_connection_ctx_base_t>&) override {}

    std::optional<captured_response> wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, timeout, [this] { return complete_; })) return std::nullopt;
        captured_response response;
        const auto end_of_head = written_.find("\r\n\r\n");
        response.headers = written_.substr(0, end_of_head);
        if (end_of_head != std::string::npos) response.body = written_.substr(end_of_head + 4);
        response.file_body = file_body_;
        // "HTTP/1.1 200 OK"
        const auto space = response.headers.find(' ');
        if (space != std::string::npos) {
            response.status = std::atoi(response.headers.c_str() + space + 1);
        }
        return response;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::string written_;
    bool file_body_ = false;
    bool complete_ = false;
};

std::atomic<std::uint64_t> next_id{1};

}  // namespace

std::optional<captured_response> dispatch(
    const app::request_dispatcher& handler, restinio::http_method_id_t method,
    const std::string& target, std::string body,
    const std::vector<std::pair<std::string, std::string>>& fields,
    std::chrono::milliseconds timeout) {
    const auto id = next_id++;
    auto connection = std::make_shared<recording_connection>(id);
    restinio::http_request_header_t header(method, target);
    for (const auto& [name, value] : fields) header.set_field(name, value);
    header.content_length(body.size());
    restinio::no_extra_data_factory_t extra_data;
    auto request = std::make_shared<restinio::request_t>(
        static_cast<restinio::request_id_t>(id), std::move(header), std::move(body), connection,
        restinio::endpoint_t(asio::ip::make_address("127.0.0.1"), 40000), extra_data);
    if (handler(std::move(request)) != restinio::request_accepted()) return std::nullopt;
    return connection->wait(timeout);
}

}  // namespace fuzz_support
