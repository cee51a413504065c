// The history and zone endpoints of the real server without a simulator: the bad-input tables,
// the other-site checks, paging through a filled history file, and the CSV export of a large
// range, streamed in chunks while the server's memory stays flat.
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/history/history_store.hpp"
#include "instrumented_build.hpp"
#include "server_process.hpp"

namespace {

using nlohmann::json;

e2e::http_response send(const e2e::server_process& server, const std::string& method,
                        const std::string& path, const std::string& body = {},
                        std::vector<std::string> headers = {}) {
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    return server.send({method, path, body, std::move(headers)});
}

TEST(HistoryApi, BadParametersAndBodiesAnswer400WithAMessage) {
    e2e::server_process server;
    struct bad_case {
        const char* method;
        const char* path;
        const char* body;
        long status;
        const char* message_part;
    };
    const bad_case cases[] = {
        {"GET", "/api/history", "", 400, "\"tag\" is missing"},
        {"GET", "/api/history?tag=A&from=x", "", 400, "\"from\" must be a whole number"},
        {"GET", "/api/history?tag=A&from=9&to=1", "", 400, "\"from\" is after \"to\""},
        {"GET", "/api/history?tag=A&limit=0", "", 400, "\"limit\" must be at least 1"},
        {"GET", "/api/history?tag=A&after=nonsense", "", 400, "\"after\""},
        {"GET", "/api/history?tag=A&colour=red", "", 400, "Unknown parameter"},
        {"GET", "/api/history.csv?from=1", "", 400, "\"tag\" is missing"},
        {"GET", "/api/events?to=soon", "", 400, "\"to\" must be a whole number"},
        {"GET", "/api/tags?tag=A", "", 400, "takes no parameters"},
        {"POST", "/api/zones", "not json", 400, ""},
        {"POST", "/api/zones", R"({"name": "dock"})", 400, "\"polygon\" is missing"},
        {"POST", "/api/zones", R"({"name": "dock", "polygon": [[0, 0], [1, 1]]})", 400,
         "at least 3 points"},
        {"POST", "/api/zones", R"({"name": 3, "polygon": [[0, 0], [1, 0], [1, 1]]})", 400,
         "\"name\""},
        {"PUT", "/api/zones/seven", R"({"name": "x"})", 400, "whole number"},
        {"PUT", "/api/zones", R"({"name": "x"})", 400, "\"id\" is missing"},
        {"PUT", "/api/zones/77", R"({"name": "x"})", 404, "No zone with id 77"},
        {"DELETE", "/api/zones/77", "", 404, "No zone with id 77"},
        {"DELETE", "/api/zones?id=", "", 400, "whole number"},
    };
    for (const auto& c : cases) {
        const auto answer = send(server, c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << ": " << answer.body;
        const auto body = json::parse(answer.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << c.path << ": " << answer.body;
        EXPECT_EQ(body.value("success", true), false) << c.path;
        EXPECT_NE(body.value("message", "").find(c.message_part), std::string::npos)
            << c.method << " " << c.path << ": " << answer.body;
    }
    // Nothing was stored by the refused changes.
    EXPECT_EQ(server.get("/api/zones").json(), json::parse(R"({"zones": []})"));
    EXPECT_FALSE(std::filesystem::exists(server.folder() / "zones.json"));
}

TEST(HistoryApi, AnotherSiteCanNeitherReadNorChange) {
    e2e::server_process server;
    const auto created = send(server, "POST", "/api/zones",
                              R"({"name": "dock", "polygon": [[0, 0], [2, 0], [2, 2]]})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = std::to_string(created.json()["id"].get<int>());
    const std::vector<std::string> foreign_origin = {"Origin: http://evil.example"};
    const std::vector<std::string> cross_site = {"Sec-Fetch-Site: cross-site"};
    EXPECT_EQ(send(server, "POST", "/api/zones",
                   R"({"name": "x", "polygon": [[0, 0], [2, 0], [2, 2]]})", foreign_origin)
                  .status,
              403);
    EXPECT_EQ(send(server, "PUT", "/api/zones/" + id, R"({"name": "x"})", foreign_origin).status,
              403);
    EXPECT_EQ(send(server, "DELETE", "/api/zones/" + id, "", foreign_origin).status, 403);
    for (const char* path : {"/api/history?tag=A", "/api/history.csv?tag=A", "/api/tags",
                             "/api/events", "/api/zones"}) {
        EXPECT_EQ(send(server, "GET", path, "", cross_site).status, 403) << path;
    }
    EXPECT_EQ(server.get("/api/zones").json()["zones"][0]["name"], "dock");
}

TEST(HistoryApi, ZonesAreChangedAndKeptOverARestart) {
    e2e::server_process server;
    const auto created = send(server, "POST", "/api/zones",
                              R"({"name": "dock", "polygon": [[0, 0], [2, 0], [2, 2], [0, 2]]})");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.json()["name"], "dock");
    const int id = created.json()["id"].get<int>();
    const auto second = send(server, "POST", "/api/zones",
                             R"({"name": "gate", "polygon": [[3, 0], [5, 0], [5, 2]]})");
    ASSERT_EQ(second.status, 201);
    const auto renamed =
        send(server, "PUT", "/api/zones/" + std::to_string(id), R"({"name": "bay"})");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(renamed.json()["polygon"].size(), 4u);
    const auto removed =
        send(server, "DELETE", "/api/zones?id=" + std::to_string(second.json()["id"].get<int>()));
    ASSERT_EQ(removed.status, 200) << removed.body;

    server.send_signal(SIGTERM);
    ASSERT_TRUE(server.wait_for_exit());
    server.start_again();
    const auto zones = server.get("/api/zones").json()["zones"];
    ASSERT_EQ(zones.size(), 1u) << zones;
    EXPECT_EQ(zones[0]["name"], "bay");
    EXPECT_EQ(zones[0]["id"], id);
    EXPECT_EQ(zones[0]["tags"], json::array());
}

// Peak resident memory of a process in bytes (VmHWM).
std::size_t peak_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    std::size_t kib = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// The server with a history file of kRows rows of one tag, 100 ms apart, ending an hour ago.
class FilledHistory : public testing::Test {
  protected:
    static constexpr std::int64_t kRows = 300'000;

    void SetUp() override {
        server.send_signal(SIGTERM);
        ASSERT_TRUE(server.wait_for_exit());
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        first = now - 3'600'000 - kRows * 100;
        {
            auto store = app::open_sqlite_history((server.folder() / "history.sqlite").string());
            app::history_batch batch;
            for (std::int64_t i = 0; i < kRows; ++i) {
                batch.positions.push_back(
                    {"FACE00000009", first + i * 100, 1.0 + i % 5, 2.5, 0.25, 4, 0});
            }
            store->append(batch);
        }
        server.start_again();
    }

    e2e::server_process server;
    std::int64_t first = 0;
};

TEST_F(FilledHistory, PagesFollowTheCursorToTheEnd) {
    const auto tags = server.get("/api/tags").json()["tags"];
    ASSERT_EQ(tags.size(), 1u) << tags;
    EXPECT_EQ(tags[0]["first"], first);
    EXPECT_EQ(tags[0]["last"], first + (kRows - 1) * 100);

    // A range of 25 rows, in pages of 10: 10, 10, 5, then "next" is null.
    const std::string base = "/api/history?tag=FACE00000009&from=" + std::to_string(first + 1000) +
                             "&to=" + std::to_string(first + 3400) + "&limit=10";
    std::vector<std::int64_t> times;
    std::string path = base;
    int pages = 0;
    while (true) {
        const auto answer = server.get(path);
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto body = answer.json();
        for (const auto& row : body["rows"]) times.push_back(row["time"].get<std::int64_t>());
        ++pages;
        if (body["next"].is_null()) break;
        path = base + "&after=" + body["next"].get<std::string>();
        ASSERT_LT(pages, 10);
    }
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(times.size(), 25u);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], first + 1000 + 100 * i);
    // Without a limit a page holds 10,000 rows.
    const auto full = server.get("/api/history?tag=FACE00000009").json();
    EXPECT_EQ(full["rows"].size(), 10000u);
    EXPECT_FALSE(full["next"].is_null());
    const auto keys = full["rows"][0];
    EXPECT_EQ(keys, json::parse(R"({"time": )" + std::to_string(first) +
                                R"(, "x": 1.0, "y": 2.5, "z": 0.25, "anchors": 4, "floor": 0})"));
}

TEST_F(FilledHistory, TheCsvOfTheWholeRangeStreamsInBoundedMemory) {
    const std::size_t before = peak_memory(server.pid());
    ASSERT_GT(before, 0u);
    const auto answer =
        e2e::send(server.port(), {"GET", "/api/history.csv?tag=FACE00000009", "", {}},
                  std::chrono::milliseconds(120000));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("transfer-encoding"), "chunked");
    EXPECT_EQ(answer.header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(answer.header("content-disposition"),
              "attachment; filename=\"history-FACE00000009.csv\"");
    std::istringstream lines(answer.body);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time,x,y,z,anchors,floor");
    std::getline(lines, line);
    EXPECT_EQ(line, std::to_string(first) + ",1,2.5,0.25,4,0");
    std::int64_t rows = 1;
    std::string last;
    while (std::getline(lines, line)) {
        ++rows;
        last = line;
    }
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(last, std::to_string(first + (kRows - 1) * 100) + ",5,2.5,0.25,4,0");
    // The export is 8 MB of text; the server's peak grew by well under half of that
    // (the database page cache and one page of rows at a time). AddressSanitizer keeps freed
    // memory in quarantine, so there the peak follows everything allocated and says nothing.
    EXPECT_GT(answer.body.size(), 7u * 1024 * 1024);
    const std::size_t after = peak_memory(server.pid());
    std::cout << "peak memory grew by " << (after - before) / 1024 << " KiB for "
              << answer.body.size() / 1024 << " KiB of CSV\n";
    if (!e2e::kInstrumentedBuild) {
        EXPECT_LT(after - before, answer.body.size() / 2)
            << "peak before " << before << ", after " << after;
    }
}

}  // namespace
