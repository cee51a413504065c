#include "http/http_security.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
        {"/api/clear", std::nullopt, allowed},   // not a browser, or an old one
        {"/api/clear", "same-origin", allowed},  // our own page
        {"/api/clear", "none", allowed},         // typed into the address bar
        {"/api/clear", "cross-site", site},      // <img src> on another site
        {"/api/restart", "Cross-Site", site},
        {"/api/rescan", "same-site", site},  // another port of localhost
        {"/v2/zones", "cross-site", site},   // the hub API is an API too
        {"/map", "cross-site", allowed},     // static content stays linkable
        {"/", "cross-site", allowed},
        // Only a browser's own two words for "not another site" pass, spaces around them aside.
        {"/api/clear", "cross-site ", site},
        {"/api/clear", " cross-site\t", site},
        {"/api/clear", "cross-site, cross-site", site},
        {"/api/clear", "", site},  // the header sent twice
        {"/api/clear", "bogus", site},
        {"/api/clear", "same-origin ", allowed},
        {"/api/clear", "\tNone", allowed},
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

namespace {

using nlohmann::ordered_json;

// A site behind a proxy at https://positions.example (and a second listener on port 8443).
app::access_settings site_settings() {
    app::access_settings settings;
    settings.allowed_hosts = {"positions.example", "positions.example:8443"};
    settings.allowed_origins = {"https://positions.example"};
    settings.trusted_proxies = {"127.0.0.2"};
    return settings;
}

struct SiteCase {
    const char* what;
    const char* method;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    bool upgrade;
    // Set for a request from the trusted proxy: X-Forwarded-Proto and X-Forwarded-Host.
    bool forwarded;
    std::optional<std::string> forwarded_proto;
    std::optional<std::string> forwarded_host;
    request_verdict expected;
};

TEST(CheckRequest, ListedNamesAndForwardedOriginsCountAsTheServersOwn) {
    const auto allowed = request_verdict::allowed;
    const auto host = request_verdict::foreign_host;
    const auto origin = request_verdict::foreign_origin;
    const auto none = std::nullopt;
    const SiteCase cases[] = {
        {"listed host", "GET", "positions.example", none, false, false, none, none, allowed},
        {"listed host, any case", "GET", "Positions.EXAMPLE", none, false, false, none, none,
         allowed},
        {"listed host with its port", "GET", "positions.example:8443", none, false, false, none,
         none, allowed},
        {"a port the list does not give", "GET", "positions.example:9000", none, false, false, none,
         none, host},
        {"a longer name", "GET", "positions.example.evil.example", none, false, false, none, none,
         host},
        {"a listed name inside", "GET", "evil-positions.example", none, false, false, none, none,
         host},
        {"loopback still", "GET", "127.0.0.1:5000", none, false, false, none, none, allowed},
        {"listed origin", "POST", "positions.example", "https://positions.example", false, false,
         none, none, allowed},
        {"listed origin, any case", "POST", "positions.example", "HTTPS://Positions.Example", false,
         false, none, none, allowed},
        {"listed origin on a loopback host", "PUT", "127.0.0.1:5000", "https://positions.example",
         false, false, none, none, allowed},
        {"another scheme", "POST", "positions.example", "http://positions.example", false, false,
         none, none, origin},
        {"another port", "POST", "positions.example", "https://positions.example:8443", false,
         false, none, none, origin},
        {"foreign page, websocket", "GET", "positions.example", "https://evil.example", true, false,
         none, none, origin},
        {"forwarded headers of an untrusted peer build no origin", "POST", "positions.example:8443",
         "https://positions.example:8443", false, false, none, none, origin},
        // Through the trusted proxy the browser's own origin is the forwarded scheme and host.
        {"forwarded scheme and host", "POST", "positions.example:8443",
         "https://positions.example:8443", false, true, "https", "positions.example:8443", allowed},
        {"forwarded, websocket", "GET", "127.0.0.1:5000", "https://positions.example:8443", true,
         true, "https", "positions.example:8443", allowed},
        {"forwarded, Host kept by the proxy", "POST", "positions.example:8443",
         "https://positions.example:8443", false, true, "https", none, allowed},
        {"forwarded without a scheme is http", "POST", "positions.example:8443",
         "http://positions.example:8443", false, true, none, "positions.example:8443", allowed},
        {"forwarded, another scheme", "POST", "positions.example:8443",
         "http://positions.example:8443", false, true, "https", "positions.example:8443", origin},
        {"forwarded host not listed", "GET", "positions.example", none, false, true, "https",
         "evil.example", host},
        {"forwarded host not listed, its own origin", "POST", "127.0.0.1:5000",
         "https://evil.example", false, true, "https", "evil.example", host},
        {"forwarded, Host not listed", "GET", "evil.example", none, false, true, "https",
         "positions.example", host},
        {"forwarded, foreign page", "POST", "positions.example:8443", "https://evil.example", false,
         true, "https", "positions.example:8443", origin},
    };
    for (const auto& c : cases) {
        app::request_facts facts;
        facts.method = c.method;
        if (c.host) facts.host = *c.host;
        if (c.origin) facts.origin = *c.origin;
        facts.websocket_upgrade = c.upgrade;
        if (c.forwarded) {
            app::forwarded_request forwarded;
            forwarded.proto = c.forwarded_proto;
            forwarded.host = c.forwarded_host;
            facts.forwarded = forwarded;
        }
        EXPECT_EQ(app::check_request(facts, kPort, site_settings()), c.expected) << c.what;
    }
}

TEST(CheckRequest, DefaultSettingsKnowNoOtherName) {
    app::request_facts facts;
    facts.method = "POST";
    facts.host = "positions.example";
    EXPECT_EQ(app::check_request(facts, kPort, {}), request_verdict::foreign_host);
    facts.host = "127.0.0.1:5000";
    facts.origin = "https://positions.example";
    EXPECT_EQ(app::check_request(facts, kPort, {}), request_verdict::foreign_origin);
}

TEST(CheckRequest, AListedOriginPassesTheSecFetchSiteRule) {
    struct OriginCase {
        std::optional<std::string> origin;
        request_verdict expected;
    };
    const OriginCase cases[] = {
        {"https://positions.example", request_verdict::allowed},
        {"https://evil.example", request_verdict::foreign_site},
        {std::nullopt, request_verdict::foreign_site},  // an image or a link on another site
    };
    for (const auto& c : cases) {
        for (const char* site : {"cross-site", "same-site"}) {
            app::request_facts facts;
            facts.method = "GET";
            facts.host = "positions.example";
            facts.path = "/api/clear";
            facts.sec_fetch_site = site;
            if (c.origin) facts.origin = *c.origin;
            EXPECT_EQ(app::check_request(facts, kPort, site_settings()), c.expected)
                << c.origin.value_or("(none)") << " " << site;
        }
    }
}

TEST(OnlyReads, GetOfTheApiReadsOnlyWhereListed) {
    struct ReadCase {
        const char* method;
        const char* route;
        bool reads;
    };
    const ReadCase cases[] = {
        {"GET", "/", true},
        {"HEAD", "/map", true},
        {"GET", "/time", true},
        {"GET", "/api/logging", true},
        {"HEAD", "/api/logging", true},
        {"GET", "/api/floorplan_size", true},
        {"GET", "/api/anchors", true},
        {"GET", "/api/udp", true},
        {"GET", "/api/status", true},
        {"GET", "/api/alerts", true},
        {"GET", "/metrics", true},
        {"GET", "/api/history.csv", true},
        {"GET", "/api/zones", true},
        {"GET", "/api/mqtt", true},
        {"POST", "/api/logging", false},
        {"POST", "/api/mqtt", false},
        {"POST", "/api/tags/names", false},
        {"DELETE", "/api/zones", false},
        {"POST", "/api/udp", false},
        {"PUT", "/api/floorplan", false},
        {"DELETE", "/", false},
        // GET routes that scan, clear, restart or switch modes.
        {"GET", "/api/rescan", false},
        {"GET", "/api/clear", false},
        {"GET", "/api/restart", false},
        {"GET", "/api/configure", false},
        {"GET", "/api/kivotra/setup", false},
        {"GET", "/api/some_new_route", false},
        // The hub API: reads by GET, and by PUT its transform of a point; its changes do not.
        {"GET", "/v2/providers/locations", true},
        {"PUT", "/v2/zones/:id/transform", true},
        {"PUT", "/v2/zones/:id", false},
        {"POST", "/v2/trackables", false},
        {"DELETE", "/v2/trackables/:id", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::only_reads(c.method, c.route), c.reads) << c.method << " " << c.route;
    }
}

TEST(AccessSettings, AbsentKeysOpenNothingAndGivenOnesAreFolded) {
    const auto defaults = app::access_settings_from_config(ordered_json::object());
    EXPECT_TRUE(defaults.allowed_hosts.empty());
    EXPECT_TRUE(defaults.allowed_origins.empty());
    EXPECT_TRUE(defaults.trusted_proxies.empty());
    EXPECT_FALSE(defaults.read_only_remote);

    const auto settings = app::access_settings_from_config(ordered_json::parse(R"({
        "allowed_hosts": ["Positions.Example", "positions.example:8443", "[::1]:8443", "10.0.0.5"],
        "allowed_origins": ["HTTPS://Positions.Example", "http://10.0.0.5:8080"],
        "trusted_proxies": ["127.0.0.2", "::ffff:127.0.0.3", "::1"],
        "read_only_remote": true})"));
    EXPECT_EQ(settings.allowed_hosts,
              (std::vector<std::string>{"positions.example", "positions.example:8443", "[::1]:8443",
                                        "10.0.0.5"}));
    EXPECT_EQ(settings.allowed_origins,
              (std::vector<std::string>{"https://positions.example", "http://10.0.0.5:8080"}));
    EXPECT_EQ(settings.trusted_proxies,
              (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "::1"}));
    EXPECT_TRUE(settings.read_only_remote);
    EXPECT_TRUE(settings.is_allowed_host("POSITIONS.example:8443"));
    EXPECT_TRUE(settings.is_trusted_proxy("127.0.0.3"));
    EXPECT_FALSE(settings.is_trusted_proxy("127.0.0.1"));
}

TEST(AccessSettings, MalformedValuesStopWithTheKeyAndTheEntry) {
    struct BadCase {
        const char* config;
        const char* message;  // a part of the error's text
    };
    const BadCase cases[] = {
        {R"({"allowed_hosts": "positions.example"})", R"("allowed_hosts" is not a list)"},
        {R"({"allowed_hosts": [5]})", R"("allowed_hosts" holds 5)"},
        {R"({"allowed_hosts": ["*.example"]})", "wildcards are not accepted"},
        {R"({"allowed_hosts": ["*"]})", "wildcards are not accepted"},
        {R"({"allowed_hosts": [""]})", "holds ''"},
        {R"({"allowed_hosts": ["https://positions.example"]})", "without a scheme or a path"},
        {R"({"allowed_hosts": ["positions.example/ui"]})", "without a scheme or a path"},
        {R"({"allowed_hosts": ["positions.example:"]})", "port"},
        {R"({"allowed_hosts": ["positions.example:65536"]})", "port"},
        {R"({"allowed_hosts": ["positions.example:0"]})", "port"},
        {R"({"allowed_hosts": ["positions..example"]})", "positions..example"},
        {R"({"allowed_hosts": ["[::1"]})", "']'"},
        {R"({"allowed_hosts": ["[positions]"]})", "IPv6"},
        {R"({"allowed_origins": ["positions.example"]})", "http:// or https://"},
        {R"({"allowed_origins": ["ftp://positions.example"]})", "http:// or https://"},
        {R"({"allowed_origins": ["https://positions.example/"]})", "trailing slash"},
        {R"({"allowed_origins": ["https://*.example"]})", "wildcards are not accepted"},
        {R"({"allowed_origins": ["null"]})", "http:// or https://"},
        {R"({"trusted_proxies": ["localhost"]})", "not one IP address"},
        {R"({"trusted_proxies": ["127.0.0.0/8"]})", "not one IP address"},
        {R"({"trusted_proxies": {"a": 1}})", R"("trusted_proxies" is not a list)"},
        {R"({"read_only_remote": "yes"})", R"("read_only_remote" is not true or false)"},
        {R"({"read_only_remote": true})", R"("trusted_proxies" is empty)"},
    };
    for (const auto& c : cases) {
        try {
            (void)app::access_settings_from_config(ordered_json::parse(c.config));
            ADD_FAILURE() << c.config << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.config << ": " << error.what();
            EXPECT_EQ(std::string(error.what()).rfind("config.json: ", 0), 0u) << error.what();
        }
    }
}

TEST(ReadForwarded, FindsTheClientFromTheRightAndTakesTheNearestProxysWord) {
    struct ForwardedCase {
        const char* what;
        app::forwarded_headers headers;
        std::optional<std::string> proto, host, client;
    };
    const auto none = std::nullopt;
    const ForwardedCase cases[] = {
        {"one proxy",
         {"https", "positions.example", "203.0.113.7", none},
         "https",
         "positions.example",
         "203.0.113.7"},
        {"a client's own entries stay left of the proxy's",
         {"https", "positions.example", "10.9.9.9, 203.0.113.7", none},
         "https",
         "positions.example",
         "203.0.113.7"},
        {"trusted hops are skipped",
         {none, none, "198.51.100.1, 203.0.113.7, 127.0.0.2", none},
         none,
         none,
         "203.0.113.7"},
        {"every hop trusted", {none, none, "127.0.0.2", none}, none, none, "127.0.0.2"},
        {"a port and brackets",
         {none, none, "[2001:db8::7]:4711", none},
         none,
         none,
         "2001:db8::7"},
        {"an IPv4 entry with a port",
         {none, none, "203.0.113.7:4711", none},
         none,
         none,
         "203.0.113.7"},
        {"an entry that is no address ends the search",
         {none, none, "203.0.113.7, evil\n", none},
         none,
         none,
         none},
        {"a scheme other than http(s) is ignored",
         {"javascript", none, none, none},
         none,
         none,
         none},
        {"scheme in any case, the last one counts",
         {"http, HTTPS", none, none, none},
         "https",
         none,
         none},
        {"an empty forwarded host is none", {none, "", none, none}, none, none, none},
        {"Forwarded alone",
         {none, none, none,
          R"(for=198.51.100.1, for="[2001:db8::7]:4711";proto=https;host="positions.example:8443")"},
         "https",
         "positions.example:8443",
         "2001:db8::7"},
        {"Forwarded, names in any case",
         {none, none, none, "For=203.0.113.7;Proto=HTTP;Host=a"},
         "http",
         "a",
         "203.0.113.7"},
        {"Forwarded with an obfuscated client",
         {none, none, none, "for=_hidden;proto=https"},
         "https",
         none,
         none},
        {"X-Forwarded wins over Forwarded, which may be the client's",
         {"https", none, "203.0.113.7", "for=10.9.9.9;proto=http;host=evil.example"},
         "https",
         none,
         "203.0.113.7"},
    };
    app::access_settings settings;
    settings.trusted_proxies = {"127.0.0.2"};
    for (const auto& c : cases) {
        const auto forwarded = app::read_forwarded(c.headers, settings);
        EXPECT_EQ(forwarded.proto, c.proto) << c.what;
        EXPECT_EQ(forwarded.host, c.host) << c.what;
        EXPECT_EQ(forwarded.client, c.client) << c.what;
    }
}

}  // namespace
