#pragma once
// What a reverse proxy says about a request it passes on: the scheme and host the browser used and
// the client's address, from X-Forwarded-Proto, X-Forwarded-Host and X-Forwarded-For or, where
// those are absent, from Forwarded (RFC 7239). Only a trusted proxy's word is read; anyone can
// send these headers.
//
// Each proxy on the way appends to the lists, so the client is found from the right: the last
// entry that is not itself a trusted proxy. Scheme and host come from the nearest proxy (the last
// entry), which is the one that spoke to the browser when a single proxy is in front.

#include <optional>
#include <string>
#include <string_view>

#include "app/http/access_settings.hpp"

namespace app {

// The header values as received; a header sent on several lines is joined with ", ".
struct forwarded_headers {
    std::optional<std::string> x_forwarded_proto;
    std::optional<std::string> x_forwarded_host;
    std::optional<std::string> x_forwarded_for;
    std::optional<std::string> forwarded;
};

struct forwarded_request {
    std::optional<std::string> proto;   // "http" or "https"; nothing when absent or anything else
    std::optional<std::string> host;    // the Host the browser sent to the proxy, as given
    std::optional<std::string> client;  // the client's IP address in standard text form
};

// The forwarded facts of `headers`, with `settings.trusted_proxies` skipped when looking for the
// client. A client entry that is no IP address ("unknown", an obfuscated name) gives nothing.
forwarded_request read_forwarded(const forwarded_headers& headers, const access_settings& settings);

}  // namespace app
