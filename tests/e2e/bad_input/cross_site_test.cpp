// Requests that another site's page starts (a browser marks them "Sec-Fetch-Site: cross-site" or
// "same-site") reach no endpoint of the API, under any spelling of its path that the router might
// take: case, percent-escapes, a trailing slash, doubled slashes, dot segments. Each gets a JSON
// refusal, the saved files keep their bytes and the server neither restarts nor forgets anchors.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bad_input_support.hpp"

namespace bad_input {
namespace {

const std::string kForeignSite = "Forbidden: request started by another site";

// Every endpoint of the API.
std::vector<route> api_routes() {
    std::vector<route> api;
    for (const auto& r : server_routes()) {
        if (r.path.rfind("/api/", 0) == 0) api.push_back(r);
    }
    return api;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// "/api/x" spelled otherwise; `routed` when the router takes the spelling for the route.
struct spelling {
    const char* what;
    std::function<std::string(const std::string&)> spell;
    bool routed;
};

const std::vector<spelling> kSpellings = {
    {"canonical", [](const std::string& p) { return p; }, true},
    {"upper case", [](const std::string& p) { return upper(p); }, true},
    {"mixed case", [](const std::string& p) { return "/Api" + p.substr(4); }, true},
    {"escaped letter", [](const std::string& p) { return "/%61pi" + p.substr(4); }, true},
    {"escaped upper-case letter", [](const std::string& p) { return "/%41PI" + p.substr(4); },
     true},
    {"escaped last letter",
     [](const std::string& p) {
         char escape[4];
         std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(p.back()));
         return p.substr(0, p.size() - 1) + escape;
     },
     true},
    {"trailing slash", [](const std::string& p) { return p + "/"; }, true},
    {"upper case, trailing slash", [](const std::string& p) { return upper(p) + "/"; }, true},
    {"leading double slash", [](const std::string& p) { return "/" + p; }, false},
    {"inner double slash", [](const std::string& p) { return "/api/" + p.substr(4); }, false},
    {"dot segment first", [](const std::string& p) { return "/." + p; }, false},
    {"dot segment inside", [](const std::string& p) { return "/api/." + p.substr(4); }, false},
    {"dot-dot segment", [](const std::string& p) { return "/x/.." + p; }, false},
    {"escaped dot-dot segment", [](const std::string& p) { return "/x/%2e%2e" + p; }, false},
};

TEST(CrossSite, NoSpellingOfAnApiPathReachesItsEndpoint) {
    guarded_server guarded;
    auto& server = guarded.server();
    const auto config_before = file_content(server.folder() / "config.json");
    const auto anchors_before = file_content(server.folder() / "anchor_config.txt");
    int sent = 0;
    for (const auto& api : api_routes()) {
        for (const auto& s : kSpellings) {
            for (const std::string site : {"cross-site", "same-site"}) {
                const std::string path = s.spell(api.path);
                SCOPED_TRACE(api.method + " " + path + " (" + s.what + ", " + site + ")");
                const auto answer =
                    send_raw(server.port(),
                             request_head(api.method, path,
                                          {"Sec-Fetch-Site: " + site,
                                           "Content-Type: application/json", "Content-Length: 2"}),
                             {"{}"});
                ++sent;
                ASSERT_TRUE(answer.answered) << server.log();
                EXPECT_EQ(answer.content_type, "application/json");
                const auto body = nlohmann::json::parse(answer.body, nullptr, false);
                ASSERT_TRUE(body.is_object()) << answer.body;
                EXPECT_EQ(body.value("success", nlohmann::json()), false) << answer.body;
                const std::string message = body.value("message", "");
                if (s.routed) {
                    EXPECT_EQ(answer.status, 403) << answer.body;
                    EXPECT_EQ(message, kForeignSite);
                } else {
                    // Not the endpoint: refused, or not found among the static files.
                    EXPECT_TRUE(answer.status == 403 || answer.status == 404) << answer.body;
                    EXPECT_TRUE(message == kForeignSite || message == "Forbidden path" ||
                                message == "Not found")
                        << message;
                }
                EXPECT_EQ(file_content(server.folder() / "config.json"), config_before);
                EXPECT_EQ(file_content(server.folder() / "anchor_config.txt"), anchors_before);
            }
        }
    }
    std::cout << "cross-site requests tried: " << sent << std::endl;
    EXPECT_EQ(server.log().find("Restarting"), std::string::npos) << server.log();
    EXPECT_EQ(server.get("/time").status, 200);
    EXPECT_TRUE(server.running());
}

}  // namespace
}  // namespace bad_input
