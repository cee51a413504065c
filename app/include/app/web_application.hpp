#pragma once
// The web application: the configuration record (`appconfig`), the HTTP routes, the websocket
// routing, the link worker and the HTTP server on 127.0.0.1 that serves them. Static files of the
// user-interface folder answer every GET that no route takes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "app/configfile.hpp"
#include "app/http/access_settings.hpp"
#include "app/http/express_router.hpp"
#include "app/http/http_types.hpp"
#include "app/http/link_worker.hpp"
#include "app/http/websocket_routing.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/services.hpp"

namespace app {

inline constexpr std::uint16_t DEFAULT_SERVER_PORT = 5000;
inline constexpr const char* SERVER_ADDRESS = "127.0.0.1";
inline constexpr const char* SERVER_PORT_VARIABLE = "AOA_SERVER_PORT";

// DEFAULT_SERVER_PORT, or the value of AOA_SERVER_PORT. Throws std::runtime_error when that is not
// a port number (1 to 65535).
std::uint16_t server_port_from_environment();

// Limits of incoming requests.
inline constexpr std::size_t kMaxRequestBodySize = 32 * 1024 * 1024;  // room for an image upload
inline constexpr std::size_t kMaxUrlSize = 8 * 1024;
inline constexpr std::size_t kMaxHeaderFieldValueSize = 8 * 1024;
inline constexpr std::size_t kMaxHeaderFieldNameSize = 256;
inline constexpr std::size_t kMaxHeaderFieldCount = 64;
// Requests of one connection that are read before the earlier ones are answered (answers keep
// their order). RESTinio's own default, one, loses the third of three pipelined requests.
inline constexpr std::size_t kMaxPipelinedRequests = 16;
// HTTP connections at once when the descriptor limit cannot be read or is small; otherwise the
// cap follows the descriptors the process may open.
inline constexpr std::size_t kFallbackParallelConnections = 256;

class http_server;

class web_application {
  public:
    // Throws std::invalid_argument when the access settings in `config` are malformed.
    web_application(appconfig config, std::uint16_t port, std::string session_key);
    ~web_application();
    web_application(const web_application&) = delete;
    web_application& operator=(const web_application&) = delete;

    // The configuration record; after start-up touch it only on the link worker.
    appconfig& config() noexcept { return config_; }
    const std::filesystem::path& static_folder() const noexcept { return static_folder_; }
    std::uint16_t port() const noexcept { return port_; }
    const std::string& session_key() const noexcept { return session_key_; }
    // "allowed_hosts", "allowed_origins", "trusted_proxies", "read_only_remote", read once.
    const access_settings& access() const noexcept { return access_; }

    // The direction-finding pipeline that the endpoints and services drive and read.
    app::pipeline& pipeline() noexcept { return pipeline_; }

    // Where the services made at start-up meet (see services.hpp).
    app::services& services() noexcept { return services_; }

    // Keeps a service made at start-up (its listeners registered with the pipeline) alive until
    // this object ends: after the reading loop has stopped, the services go in the reverse order
    // of their arrival, before the pipeline.
    void keep(std::shared_ptr<void> service);

    express_router& router() noexcept { return *router_; }
    websocket_router& websockets() noexcept { return websockets_; }
    link_worker& worker() noexcept { return *worker_; }
    asio::io_context& io_context() noexcept { return io_; }

    // Calls `handler` on the io thread when one of `signals` arrives (instead of its default
    // action).
    void on_signals(std::initializer_list<int> signals, std::function<void(int)> handler);

    // Called on the io thread once the server listens (tests wait for it).
    void on_listening(std::function<void()> callback) { on_listening_ = std::move(callback); }

    // Serves on SERVER_ADDRESS:port() until stop(); returns 0 then, or 1 when the server could not
    // listen. Runs the io thread on the calling thread.
    int run();

    // Closes the server and ends run(); callable from any thread.
    void stop();

  private:
    handling_status dispatch(request_handle request);
    handling_status serve_static(const request_handle& request);

    appconfig config_;
    std::filesystem::path static_folder_;  // canonical
    std::uint16_t port_;
    std::string session_key_;
    access_settings access_;

    // Outlives the handlers and services that use it.
    app::pipeline pipeline_;
    // Outlives the kept services, which unregister from it.
    app::services services_;
    std::vector<std::shared_ptr<void>> kept_;
    // Declared first so that it outlives everything that posts to it.
    asio::io_context io_;
    std::unique_ptr<express_router> router_;
    websocket_router websockets_;
    std::optional<asio::signal_set> signals_;
    std::function<void()> on_listening_;
    std::unique_ptr<http_server> server_;
    // Declared last: stopped and joined first, while the io context still exists.
    std::unique_ptr<link_worker> worker_;
};

}  // namespace app
