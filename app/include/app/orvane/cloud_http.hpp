#pragma once
// The HTTP client of the cloud module (libcurl): one blocking call per request, always bounded by a
// time-out, so a handler or a sender never waits for ever. Call it from worker threads only.

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace app::orvane {

inline constexpr std::chrono::milliseconds kCloudCallTimeout{10000};

// The service's answer. A call succeeds exactly when the status is 200 or 201.
struct cloud_answer {
    long status = 0;
    std::string body;
    bool ok() const noexcept { return status == 200 || status == 201; }
};

// No answer: the base URL is not set, the service cannot be reached, the connection broke or the
// time-out passed. The message names the cause but never a header or body of the request.
class cloud_unreachable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct cloud_request {
    std::string method = "GET";  // "GET", "POST" or "PUT"
    std::string url;
    std::vector<std::string> headers;  // whole lines, "Authorization: Bearer ..."
    std::string body;                  // sent for POST and PUT (empty: no body)
};

// Sends `request` and waits for the whole answer, at most `timeout`. When `abort` is given and
// becomes true the call ends early with cloud_unreachable. Throws cloud_unreachable.
cloud_answer cloud_call(const cloud_request& request,
                        std::chrono::milliseconds timeout = kCloudCallTimeout,
                        const std::atomic<bool>* abort = nullptr);

// The standard form encoding (application/x-www-form-urlencoded): letters, digits and "*-._" as
// they are, space as "+", every other byte as %XX; fields joined by "&" in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// `text` percent-encoded for use as one path segment (everything but letters, digits and "-._~").
std::string path_segment(const std::string& text);

}  // namespace app::orvane
