// request_limit_checker: which requests get an early answer, and that the answer does not depend
// on how the connection's bytes are split into reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/request_limits.hpp"

namespace {

// url, field name, field value, field count, body.
constexpr app::request_limits kSmallLimits{32, 24, 16, 4, 8};

struct limit_case {
    const char* name;
    std::string stream;
    // The first read ends here (0: the stream is read whole), as the socket may split it.
    std::size_t first_read;
    int status;  // 0: no answer
};

// The status of the first answer, reading the stream in the given reads.
int status_of_answer(std::string_view stream, const std::vector<std::size_t>& reads) {
    app::request_limit_checker checker(kSmallLimits);
    std::size_t offset = 0;
    std::optional<std::string> answer;
    for (const std::size_t length : reads) {
        auto response = checker.inspect(stream.data() + offset, length);
        offset += length;
        if (response && !answer) answer = std::move(response);
    }
    if (!answer) return 0;
    return std::stoi(answer->substr(9, 3));
}

class RequestLimitsTest : public ::testing::TestWithParam<limit_case> {};

TEST_P(RequestLimitsTest, AnswersTheSameWhateverTheReads) {
    const auto& test = GetParam();
    const std::size_t first = test.first_read == 0 ? test.stream.size() : test.first_read;
    std::vector<std::size_t> split{first};
    if (first < test.stream.size()) split.push_back(test.stream.size() - first);
    EXPECT_EQ(status_of_answer(test.stream, split), test.status) << "reads split at " << first;
    EXPECT_EQ(status_of_answer(test.stream, {test.stream.size()}), test.status) << "one read";
    EXPECT_EQ(status_of_answer(test.stream, std::vector<std::size_t>(test.stream.size(), 1)),
              test.status)
        << "a byte at a time";
}

const std::string kUpgradeHeaders =
    "GET /ws/angles HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
const std::string kChunkedUpgrade = kUpgradeHeaders + "Transfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestLimitsTest,
    ::testing::Values(
        limit_case{"plain_get", "GET /time HTTP/1.1\r\nHost: a\r\n\r\n", 0, 0},
        limit_case{"body_within", "POST / HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678", 20, 0},
        limit_case{"pipelined_within",
                   "GET / HTTP/1.1\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"
                   "GET /map HTTP/1.1\r\n\r\n",
                   25, 0},
        limit_case{"url_over", "GET /" + std::string(32, 'a') + " HTTP/1.1\r\n\r\n", 10, 414},
        limit_case{"field_name_over", "GET / HTTP/1.1\r\n" + std::string(25, 'N') + ": 1\r\n\r\n",
                   20, 431},
        // A value must stay below its limit.
        limit_case{"field_value_at_limit",
                   "GET / HTTP/1.1\r\nA: " + std::string(16, 'v') + "\r\n\r\n", 20, 431},
        limit_case{"field_count_over",
                   "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n", 30, 431},
        limit_case{"length_declared_over", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n", 0, 413},
        limit_case{"chunk_over", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n", 0,
                   413},
        limit_case{"chunks_add_up_over",
                   "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n4\r\n", 50,
                   413},
        limit_case{"second_request_over",
                   "GET / HTTP/1.1\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: 99\r\n\r\n", 18, 413},
        limit_case{"malformed", "GET / HTTP/1.1\r\nA\x01: 1\r\n\r\n", 0, 400},
        // After an upgrade the stream is no longer HTTP.
        limit_case{"upgrade_then_frames", kUpgradeHeaders + "\r\n\x81\x85\x7f\x01\x02\x03junk", 0,
                   0},
        // The body of an upgrade request is still HTTP, even when the headers come in a read of
        // their own.
        limit_case{"upgrade_with_chunked_body_over", kChunkedUpgrade + "10\r\n",
                   kChunkedUpgrade.size(), 413},
        limit_case{"upgrade_with_length_over", kUpgradeHeaders + "Content-Length: 9\r\n\r\n", 0,
                   413},
        limit_case{"upgrade_with_body_then_frames",
                   kChunkedUpgrade + "2\r\nab\r\n0\r\n\r\n\x81\x85\x7f\x01junk",
                   kChunkedUpgrade.size(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestLimitsTest, RefusalIsOneJsonResponseThatClosesTheConnection) {
    const std::string response = app::refusal_response(413, "Payload Too Large", "too \"big\"");
    const auto head_end = response.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string head = response.substr(0, head_end + 2);
    const std::string body = response.substr(head_end + 4);
    EXPECT_EQ(head.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u);
    EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(body),
              (nlohmann::json{{"success", false}, {"message", "too \"big\""}}));
}

TEST(RequestLimitsTest, AnswersOnceAndThenLetsEverythingThrough) {
    app::request_limit_checker checker(kSmallLimits);
    const std::string over = "POST / HTTP/1.1\r\nContent-Length: 99\r\n\r\n";
    EXPECT_TRUE(checker.inspect(over.data(), over.size()).has_value());
    EXPECT_FALSE(checker.inspect(over.data(), over.size()).has_value());
}

}  // namespace

namespace {

struct request_split_case {
    const char* name;
    std::string stream;
    std::vector<std::size_t> request_ends;  // where each complete request ends in the stream
    std::vector<std::size_t> continue_at;   // reads after which "100 Continue" is due
};

// inspect_request hands over one request at a time and says when a client waits for
// "100 Continue"; the stream is fed a byte at a time and whole.
class RequestSplitTest : public ::testing::TestWithParam<request_split_case> {};

TEST_P(RequestSplitTest, FindsTheEndOfEachRequestAndTheWaitForContinue) {
    const auto& test = GetParam();
    for (const std::size_t read : {std::size_t{1}, test.stream.size()}) {
        SCOPED_TRACE(read == 1 ? "a byte at a time" : "whole");
        app::request_limit_checker checker(app::request_limits{1024, 256, 1024, 16, 1024});
        std::vector<std::size_t> ends;
        std::vector<std::size_t> continues;
        std::size_t offset = 0;
        std::size_t read_end = 0;
        while (offset < test.stream.size()) {
            if (offset >= read_end) read_end = std::min(test.stream.size(), offset + read);
            const auto found =
                checker.inspect_request(test.stream.data() + offset, read_end - offset);
            ASSERT_FALSE(found.refusal.has_value());
            ASSERT_GT(found.used, 0u);
            offset += found.used;
            if (found.request_complete) ends.push_back(offset);
            if (found.continue_expected) continues.push_back(offset);
        }
        EXPECT_EQ(ends, test.request_ends);
        // Read whole, the body comes with the headers: no client waits then.
        if (read == 1) {
            EXPECT_EQ(continues, test.continue_at);
        } else {
            EXPECT_TRUE(continues.empty());
        }
    }
}

const std::string kGet = "GET /time HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kExpectHead =
    "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Pipelined, RequestSplitTest,
    ::testing::Values(
        request_split_case{"OneGet", kGet, {kGet.size()}, {}},
        request_split_case{
            "ThreeGets", kGet + kGet + kGet, {kGet.size(), 2 * kGet.size(), 3 * kGet.size()}, {}},
        request_split_case{
            "ExpectContinue", kExpectHead + "ok", {kExpectHead.size() + 2}, {kExpectHead.size()}},
        request_split_case{"ExpectAfterAGet",
                           kGet + kExpectHead + "ok",
                           {kGet.size(), kGet.size() + kExpectHead.size() + 2},
                           {kGet.size() + kExpectHead.size()}},
        request_split_case{
            "OtherExpectation",
            "POST /b HTTP/1.1\r\nExpect: 100-continuex\r\nContent-Length: 1\r\n\r\nx",
            {63},
            {}},
        request_split_case{
            "LongerFieldName",
            "POST /b HTTP/1.1\r\nExpect-X: 100-continue\r\nContent-Length: 1\r\n\r\nx",
            {64},
            {}},
        request_split_case{"NoBody", "GET /b HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", {41}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
