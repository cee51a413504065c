// The history and zone endpoints of the real server without a simulator: the bad-input tables,
// the other-site checks, paging through a filled history file, and the CSV export of a large
// range, streamed in chunks while the server's memory stays flat.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/history/history_store.hpp"
#include "instrumented_build.hpp"
#include "loopback_socket.hpp"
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
        {"GET", "/api/tags?tag=A", "", 400, "Unknown parameter"},
        {"GET", "/api/tags?limit=0", "", 400, "\"limit\" must be at least 1"},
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
        // One zone, named once.
        {"DELETE", "/api/zones?id=1&id=2", "", 400, "more than once"},
        {"DELETE", "/api/zones/1?id=1", "", 400, "more than once"},
        {"PUT", "/api/zones/1?id=2", R"({"name": "x"})", 400, "more than once"},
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

    // A zones file that cannot be written (here a folder in its place, as a full disk would)
    // refuses the change with a message naming it.
    std::filesystem::create_directory(server.folder() / "zones.json");
    const auto unsaved = send(server, "POST", "/api/zones",
                              R"({"name": "dock", "polygon": [[0, 0], [1, 0], [1, 1]]})");
    EXPECT_EQ(unsaved.status, 507) << unsaved.body;
    const auto refusal = json::parse(unsaved.body, nullptr, false);
    EXPECT_EQ(refusal.value("success", true), false) << unsaved.body;
    EXPECT_NE(refusal.value("message", "").find("zones.json"), std::string::npos) << unsaved.body;
    EXPECT_EQ(server.get("/api/zones").json(), json::parse(R"({"zones": []})"));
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
            // Three more tags of one row each, listed before it, for the tag pages.
            for (const char* tag : {"A1", "A2", "A3"}) {
                batch.positions.push_back({tag, first, 0, 0, 0, 3, 0});
            }
            store->append(batch);
        }
        server.start_again();
    }

    e2e::server_process server;
    std::int64_t first = 0;
};

TEST_F(FilledHistory, PagesFollowTheCursorToTheEnd) {
    // The tags: all of them in the first page without parameters, as before paging.
    const auto all = server.get("/api/tags").json();
    const auto tags = all["tags"];
    ASSERT_EQ(tags.size(), 4u) << tags;
    EXPECT_TRUE(all["next"].is_null());
    EXPECT_EQ(tags[3]["tag"], "FACE00000009");
    EXPECT_EQ(tags[3]["first"], first);
    EXPECT_EQ(tags[3]["last"], first + (kRows - 1) * 100);
    // In pages of two, the cursor leads through the rest.
    const auto page1 = server.get("/api/tags?limit=2").json();
    EXPECT_EQ(page1["tags"].size(), 2u);
    EXPECT_EQ(page1["tags"][1]["tag"], "A2");
    ASSERT_TRUE(page1["next"].is_string()) << page1;
    const auto page2 =
        server.get("/api/tags?limit=2&after=" + page1["next"].get<std::string>()).json();
    ASSERT_EQ(page2["tags"].size(), 2u) << page2;
    EXPECT_EQ(page2["tags"][0]["tag"], "A3");
    EXPECT_EQ(page2["tags"][1], tags[3]);
    EXPECT_TRUE(page2["next"].is_null());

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

// A reader that pauses longer than a few seconds (a slow link, a busy client) still gets the whole
// export, to its last chunk; a reader that goes away is logged with how far the export got.
TEST_F(FilledHistory, ASlowReaderGetsTheWholeExportAndAnAbortIsLogged) {
    const std::string request =
        "GET /api/history.csv?tag=FACE00000009 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Connection: close\r\n\r\n";
    const auto read_some = [](int fd, std::string& into) {
        char buffer[65536];
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
        return got;
    };
    {
        const int fd = e2e::connect_loopback(server.port(), SOCK_STREAM, 4096);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string received;
        ASSERT_GT(read_some(fd, received), 0);
        // The pause is the reader's behaviour under test: longer than the time-out that used to
        // cut such an export off.
        std::this_thread::sleep_for(std::chrono::seconds(7));
        timeval limit{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (read_some(fd, received) > 0) {
        }
        ::close(fd);
        EXPECT_GT(received.size(), 7u * 1024 * 1024);
        const std::string last_row =
            std::to_string(first + (kRows - 1) * 100) + ",5,2.5,0.25,4,0\n";
        EXPECT_NE(received.find(last_row), std::string::npos) << "the export was cut off";
        EXPECT_EQ(received.substr(received.size() - 5), "0\r\n\r\n") << "no last chunk";
    }
    {
        const int fd = e2e::connect_loopback(server.port(), SOCK_STREAM, 4096);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string received;
        ASSERT_GT(read_some(fd, received), 0);
        // Gone without reading on: a reset, not a clean end.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
    }
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            return server.log().find("CSV export of 'FACE00000009' aborted after") !=
                   std::string::npos;
        },
        std::chrono::seconds(60)))
        << server.log();
}

// The history file deleted under the running server: the history endpoints say so with 503 and
// a message instead of failing with 500.
TEST_F(FilledHistory, ADeletedFileAnswers503WithAMessage) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(server.folder() / (std::string("history.sqlite") + suffix));
    }
    for (const char* path : {"/api/tags", "/api/history?tag=FACE00000009", "/api/events"}) {
        const auto answer = server.get(path);
        EXPECT_EQ(answer.status, 503) << path << ": " << answer.body;
        const auto body = json::parse(answer.body, nullptr, false);
        EXPECT_NE(body.value("message", "").find("history.sqlite"), std::string::npos)
            << path << ": " << answer.body;
    }
}

}  // namespace
