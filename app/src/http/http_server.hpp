#pragma once
// The RESTinio server object behind web_application (private to the library).

#include <asio/io_context.hpp>

#include "http/server_traits.hpp"

namespace app {

class http_server {
  public:
    using server_type = restinio::http_server_t<server_traits>;

    http_server(asio::io_context& io, restinio::server_settings_t<server_traits> settings)
        : server_(restinio::external_io_context(io), std::move(settings)) {}

    server_type& get() noexcept { return server_; }

  private:
    server_type server_;
};

}  // namespace app
