#include "http/limited_socket.hpp"

#include "app/web_application.hpp"

namespace app {

request_limits server_request_limits() {
    return {kMaxUrlSize, kMaxHeaderFieldNameSize, kMaxHeaderFieldValueSize, kMaxHeaderFieldCount,
            kMaxRequestBodySize};
}

}  // namespace app
