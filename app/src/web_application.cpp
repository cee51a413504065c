#include "app/web_application.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "app/http/http_response.hpp"
#include "http/http_server.hpp"
#include "http/static_files.hpp"

namespace app {

std::uint16_t server_port_from_environment() {
    const char* text = std::getenv(SERVER_PORT_VARIABLE);
    if (text == nullptr || *text == '\0') return DEFAULT_SERVER_PORT;
    const std::string_view value(text);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (error != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
        throw std::runtime_error(std::string(SERVER_PORT_VARIABLE) + "='" + text +
                                 "' is not a port number");
    }
    return static_cast<std::uint16_t>(port);
}

web_application::web_application(appconfig config, std::uint16_t port, std::string session_key)
    : config_(std::move(config)),
      static_folder_(std::filesystem::canonical(config_.static_folder)),
      port_(port),
      session_key_(std::move(session_key)),
      access_(access_settings_from_config(config_.config)),
      router_(std::make_unique<express_router>()),
      worker_(std::make_unique<link_worker>()) {
    router_->use_access_settings(access_);
    log_access_settings(access_);
    router_->non_matched_request_handler(
        [this](request_handle request) { return serve_static(request); });
}

web_application::~web_application() {
    worker_->stop();
    // The loop's subscribers reach into the services that go with this object.
    pipeline_.reader().stop();
    while (!kept_.empty()) kept_.pop_back();
}

void web_application::keep(std::shared_ptr<void> service) {
    kept_.push_back(std::move(service));
}

void web_application::on_signals(std::initializer_list<int> signals,
                                 std::function<void(int)> handler) {
    signals_.emplace(io_);
    for (const int signal : signals) signals_->add(signal);
    signals_->async_wait([handler = std::move(handler)](const std::error_code& error, int signal) {
        if (!error) handler(signal);
    });
}

handling_status web_application::serve_static(const request_handle& request) {
    const auto method = request->header().method();
    if (method != restinio::http_method_get() && method != restinio::http_method_head()) {
        return send_failure(request, restinio::status_not_found(), "Not found");
    }
    const auto lookup = resolve_static_file(static_folder_, request->header().path());
    switch (lookup.result) {
        case static_lookup::found:
            return send_file(request, lookup.file);
        case static_lookup::forbidden:
            return send_failure(request, restinio::status_forbidden(), "Forbidden path");
        case static_lookup::not_found:
            break;
    }
    return send_failure(request, restinio::status_not_found(), "Not found");
}

}  // namespace app
