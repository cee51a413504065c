#include "app/http_security.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using app::request_verdict;

constexpr std::uint16_t kPort = 5000;

struct SecurityCase {
    const char* method;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    bool upgrade;
    request_verdict expected;
};

TEST(CheckRequest, RefusesForeignHostsAndCrossOriginChanges) {
    const auto allowed = request_verdict::allowed;
    const auto host = request_verdict::foreign_host;
    const auto origin = request_verdict::foreign_origin;
    const SecurityCase cases[] = {
        // Host names: exactly the loopback names, any case, with or without a port.
        {"GET", "127.0.0.1:5000", std::nullopt, false, allowed},
        {"GET", "127.0.0.1", std::nullopt, false, allowed},
        {"GET", "localhost:5000", std::nullopt, false, allowed},
        {"GET", "LocalHost", std::nullopt, false, allowed},
        {"GET", "[::1]:5000", std::nullopt, false, allowed},
        {"GET", "[::1]", std::nullopt, false, allowed},
        {"GET", std::nullopt, std::nullopt, false, host},
        {"GET", "", std::nullopt, false, host},
        {"GET", "evil.example", std::nullopt, false, host},
        {"GET", "localhost.evil.example", std::nullopt, false, host},
        {"GET", "127.0.0.1.evil.example", std::nullopt, false, host},
        {"GET", "127.0.0.1.evil.example:5000", std::nullopt, false, host},
        {"GET", "localhost:", std::nullopt, false, host},
        {"GET", "localhost:50x0", std::nullopt, false, host},
        {"GET", "localhost:99999", std::nullopt, false, host},
        {"GET", "localhost@evil.example", std::nullopt, false, host},
        {"GET", "[::1]evil", std::nullopt, false, host},
        {"GET", "[::2]:5000", std::nullopt, false, host},
        {"GET", "127.0.0.2", std::nullopt, false, host},
        {"GET", "0.0.0.0:5000", std::nullopt, false, host},
        // A foreign host is refused even with the server's own origin.
        {"POST", "evil.example", "http://127.0.0.1:5000", false, host},
        // Origins matter for state-changing methods and upgrades only.
        {"GET", "127.0.0.1:5000", "http://evil.example", false, allowed},
        {"POST", "127.0.0.1:5000", std::nullopt, false, allowed},
        {"POST", "127.0.0.1:5000", "http://127.0.0.1:5000", false, allowed},
        {"PUT", "localhost:5000", "http://localhost:5000", false, allowed},
        {"DELETE", "[::1]:5000", "http://[::1]:5000", false, allowed},
        {"PATCH", "localhost:5000", "HTTP://LOCALHOST:5000", false, allowed},
        {"POST", "127.0.0.1:5000", "http://evil.example", false, origin},
        {"PUT", "127.0.0.1:5000", "null", false, origin},
        {"DELETE", "127.0.0.1:5000", "http://localhost.evil.example:5000", false, origin},
        {"PATCH", "127.0.0.1:5000", "http://127.0.0.1:5001", false, origin},
        {"POST", "127.0.0.1:5000", "http://127.0.0.1", false, origin},
        {"POST", "127.0.0.1:5000", "https://127.0.0.1:5000", false, origin},
        {"POST", "127.0.0.1:5000", "http://127.0.0.1:5000/", false, origin},
        {"POST", "127.0.0.1:5000", "", false, origin},
        {"GET", "127.0.0.1:5000", "http://evil.example", true, origin},
        {"GET", "127.0.0.1:5000", "null", true, origin},
        {"GET", "127.0.0.1:5000", "http://127.0.0.1:5000", true, allowed},
        {"GET", "127.0.0.1:5000", std::nullopt, true, allowed},
    };
    for (const auto& c : cases) {
        app::request_facts facts;
        facts.method = c.method;
        if (c.host) facts.host = *c.host;
        if (c.origin) facts.origin = *c.origin;
        facts.websocket_upgrade = c.upgrade;
        EXPECT_EQ(app::check_request(facts, kPort), c.expected)
            << c.method << " Host=" << c.host.value_or("(none)")
            << " Origin=" << c.origin.value_or("(none)") << " upgrade=" << c.upgrade;
    }
}

TEST(CheckRequest, RefusesApiRequestsThatAnotherSiteStarted) {
    struct FetchCase {
        const char* path;
        std::optional<std::string> sec_fetch_site;
        request_verdict expected;
    };
    const auto allowed = request_verdict::allowed;
    const auto site = request_verdict::foreign_site;
    const FetchCase cases[] = {
        {"/api/clear", std::nullopt, allowed},          // not a browser, or an old one
        {"/api/clear", "same-origin", allowed},          // our own page
        {"/api/clear", "none", allowed},                 // typed into the address bar
        {"/api/clear", "cross-site", site},              // <img src> on another site
        {"/api/restart", "Cross-Site", site},
        {"/api/rescan", "same-site", site},              // another port of localhost
        {"/map", "cross-site", allowed},                 // static content stays linkable
        {"/", "cross-site", allowed},
    };
    for (const auto& c : cases) {
        app::request_facts facts;
        facts.method = "GET";
        facts.host = "127.0.0.1:5000";
        facts.path = c.path;
        if (c.sec_fetch_site) facts.sec_fetch_site = *c.sec_fetch_site;
        EXPECT_EQ(app::check_request(facts, kPort), c.expected)
            << c.path << " Sec-Fetch-Site=" << c.sec_fetch_site.value_or("(none)");
    }
}

TEST(CheckRequest, OwnOriginFollowsTheServerPort) {
    EXPECT_TRUE(app::is_own_origin("http://127.0.0.1:6123", 6123));
    EXPECT_FALSE(app::is_own_origin("http://127.0.0.1:5000", 6123));
}

}  // namespace
