// Bad request bodies for every endpoint that reads one, against the real server in local and in
// cloud mode: no body, no JSON, JSON that is no object, wrong types and missing keys, numbers out
// of range, NaN and infinities as text, and bodies over the 1 MiB JSON limit. Each table row names
// the answer the request must get.
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bad_input_support.hpp"
#include "cloud_standin/cloud_standin.hpp"

namespace bad_input {
namespace {

struct expected {
    long status;
    std::string key;
    std::string text;
};

struct body {
    std::string what;
    std::string text;
};

// Bodies that are no JSON text at all.
const std::vector<body> kNotJson = {
    {"no body", ""},
    {"not JSON", "{logging"},
    {"truncated", "{\"a\": "},
    {"NaN", "NaN"},
    {"Infinity", "Infinity"},
    {"-Infinity", "-Infinity"},
    {"NaN value", "{\"a\": NaN}"},
    {"1e400", "1e400"},
    {"-1e400 value", "{\"a\": -1e400}"},
    {"400 digits", std::string(400, '9')},
    {"invalid UTF-8", "{\"a\": \"\xff\xfe\"}"},
    {"two documents", "{} {}"},
};

// JSON texts that are no object.
const std::vector<body> kNotObject = {
    {"array", "[]"},  {"array of an object", "[{\"a\": 1}]"}, {"string", "\"text\""},
    {"number", "42"}, {"2^64", "18446744073709551616"},       {"null", "null"},
    {"true", "true"},
};

const std::string kLargeJson = "{\"pad\": \"" + std::string(10 * 1024 * 1024, 'x') + "\"}";

// The answers of one endpoint to each class of bad body, and its own bad bodies.
struct endpoint_row {
    std::string method;
    std::string path;
    expected not_json;
    expected not_object;
    expected too_large;
    std::vector<std::pair<std::string, expected>> bad_keys;
};

const expected kNotValidJson{400, "message", "Request body is not valid JSON"};
const expected kInternal500{500, "message", "Internal server error"};
const expected kTooLargeJson{413, "message",
                             "Request body too large: at most 1048576 bytes of JSON"};
const expected kAnchorNotJson{200, "message", "Request body is not JSON"};
const expected kAnchorNotObject{200, "message", "Request body is not a JSON object"};
const expected kSizeInternal{200, "reason", "Internal error: *"};
const expected kNotLoggedIn{200, "message", "Not logged in"};

std::vector<endpoint_row> local_rows() {
    const expected wrong_ui{400, "message", R"(expected {"ui": "local"} or {"ui": "orvane"})"};
    const expected size_mismatch{200, "message", "Floor plan size to *"};
    const expected missing_mac{200, "message", "Missing \"mac\""};
    const expected mac_type{200, "message", "\"mac\" must be a text"};
    const expected config_type{200, "message", "\"config\" must be an object or null"};
    const expected no_anchors{422, "message", "Need to detect Anchors first"};
    const auto not_finite = [](const std::string& key) {
        return expected{200, "message", "\"" + key + "\" must be a finite number"};
    };
    const expected invalid_port{200, "message", "Invalid UDP port"};
    const std::string mac = "\"mac\": \"02:F1:A7:0A:0B:0C\"";
    return {
        {"POST",
         "/api/logging",
         kNotValidJson,
         kInternal500,
         kTooLargeJson,
         {{R"({"other": true})", kInternal500},
          {R"({"logging": 1})", kInternal500},
          {R"({"logging": "true"})", kInternal500},
          {R"({"logging": null})", kInternal500},
          {R"({"logging": [true]})", kInternal500},
          {R"({"logging": {"logging": true}})", kInternal500}}},
        {"POST",
         "/api/ui",
         kNotValidJson,
         wrong_ui,
         kTooLargeJson,
         {{R"({"mode": "local"})", wrong_ui},
          {R"({"ui": 1})", wrong_ui},
          {R"({"ui": null})", wrong_ui},
          {R"({"ui": ["local"]})", wrong_ui},
          {R"({"ui": {"ui": "orvane"}})", wrong_ui},
          {R"({"ui": "LOCAL"})", wrong_ui},
          {R"({"ui": "orvane\u0000"})", wrong_ui},
          {R"({"ui": 18446744073709551616})", wrong_ui}}},
        {"POST",
         "/api/floorplan_size",
         {200, "reason", "Internal error: Request body is not valid JSON"},
         kSizeInternal,
         {200, "reason", "Internal error: Request body too large*"},
         {{"{}", kSizeInternal},
          {R"({"floor_plan_size_x": 6})", kSizeInternal},
          {R"({"floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": null, "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": [6], "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": {"v": 6}, "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": true, "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": "", "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": "6 m", "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": "NaN", "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": 6, "floor_plan_size_y": "nan"})", kSizeInternal},
          {R"({"floor_plan_size_x": "Infinity", "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": "-Infinity", "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": "inf", "floor_plan_size_y": "inf"})", kSizeInternal},
          {R"({"floor_plan_size_x": "1e400", "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": "1e-400", "floor_plan_size_y": 6})", kSizeInternal},
          {R"({"floor_plan_size_x": ")" + std::string(400, '9') + R"(", "floor_plan_size_y": 6})",
           kSizeInternal},
          {R"({"floor_plan_size_x": 0, "floor_plan_size_y": 6})",
           {200, "reason", "Internal error: float division by zero"}},
          {R"({"floor_plan_size_x": 1e-400, "floor_plan_size_y": 6})",
           {200, "reason", "Internal error: float division by zero"}},
          {R"({"floor_plan_size_x": 18446744073709551616, "floor_plan_size_y": 6})", size_mismatch},
          {R"({"floor_plan_size_x": -6, "floor_plan_size_y": -6})", size_mismatch},
          {R"({"floor_plan_size_x": 6, "floor_plan_size_y": 0})",
           {200, "reason", "Internal error: float division by zero"}}}},
        {"POST",
         "/api/anchor",
         kAnchorNotJson,
         kAnchorNotObject,
         kTooLargeJson,
         {{"{}", missing_mac},
          {R"({"config": {}})", missing_mac},
          {R"({"mac": null, "config": {}})", mac_type},
          {R"({"mac": 2, "config": {}})", mac_type},
          {R"({"mac": ["02:F1:A7:0A:0B:0C"], "config": {}})", mac_type},
          {"{" + mac + "}", {200, "message", "Missing \"config\""}},
          {"{" + mac + R"(, "config": []})", config_type},
          {"{" + mac + R"(, "config": "{}"})", config_type},
          {"{" + mac + R"(, "config": 1})", config_type},
          {"{" + mac + R"(, "config": true})", config_type},
          // A value that is not finite would fail every calculation pass once stored.
          {"{" + mac + R"(, "config": {"x": 18446744073709551616, "y": "NaN", "z": "Infinity"}})",
           not_finite("y")},
          {"{" + mac + R"(, "config": {"x": 1, "z": " -Infinity "}})", not_finite("z")},
          {"{" + mac + R"(, "config": {"azimuthAngle": "1e999"}})", not_finite("azimuthAngle")},
          {"{" + mac + R"(, "config": {"tiltAngle": "nan"}})", not_finite("tiltAngle")},
          {"{" + mac + R"(, "config": {"angleMax": "inf"}})", not_finite("angleMax")},
          // Well-formed, so refused only for the empty anchor list.
          {"{" + mac + R"(, "config": {"x": 18446744073709551616, "y": "2.5", "z": "x"}})",
           no_anchors},
          {R"({"mac": "", "config": null})", no_anchors}}},
        {"POST",
         "/api/udp",
         kAnchorNotJson,
         kAnchorNotObject,
         kTooLargeJson,
         {{"{}", {200, "message", "Missing \"port\""}},
          {R"({"Port": "54444"})", {200, "message", "Missing \"port\""}},
          {R"({"port": 54444})", invalid_port},
          {R"({"port": null})", invalid_port},
          {R"({"port": ["54444"]})", invalid_port},
          {R"({"port": {"port": "54444"}})", invalid_port},
          {R"({"port": ""})", invalid_port},
          {R"({"port": "5444a"})", invalid_port},
          {R"({"port": " 54444"})", invalid_port},
          {R"({"port": "+54444"})", invalid_port},
          {R"({"port": "-1"})", invalid_port},
          {R"({"port": "0"})", invalid_port},
          {R"({"port": "65536"})", invalid_port},
          {R"({"port": "99999"})", invalid_port},
          {R"({"port": "18446744073709551616"})", invalid_port},
          {R"({"port": "1e400"})", invalid_port},
          {R"({"port": "NaN"})", invalid_port},
          {R"({"port": "Infinity"})", invalid_port},
          {R"({"port": "\u0665\u0664\u0664\u0664\u0664"})", invalid_port}}},
    };
}

// The cloud endpoints without a logged-in customer; the service is never reached.
std::vector<endpoint_row> cloud_rows_without_customer() {
    const expected registration{200, "message", "kivotra registration failed*"};
    const expected login{200, "message", "kivotra login failed*"};
    return {
        {"POST",
         "/api/kivotra/register",
         kNotValidJson,
         {200, "message", "kivotra registration failed"},
         kTooLargeJson,
         {{"{}", registration}, {R"({"email": 1, "password": null})", registration}}},
        {"POST",
         "/api/kivotra/login",
         kNotValidJson,
         {200, "message", "kivotra login failed"},
         kTooLargeJson,
         {{"{}", login}, {R"({"email": ["a"], "password": {"p": 1}})", login}}},
        {"POST",
         "/api/kivotra/uploadbuildingmodel",
         kNotValidJson,
         kNotLoggedIn,
         kTooLargeJson,
         {{"{}", kNotLoggedIn}, {R"({"buildingId": 1, "markerPosition": null})", kNotLoggedIn}}},
        {"POST",
         "/api/kivotra/run",
         kNotValidJson,
         kNotLoggedIn,
         kTooLargeJson,
         {{"{}", kNotLoggedIn}, {R"({"id": "../../customer/me"})", kNotLoggedIn}}},
        // These two ignore their bodies.
        {"POST", "/api/kivotra/buildings", kNotLoggedIn, kNotLoggedIn, kNotLoggedIn, {}},
        {"POST", "/api/kivotra/anchors", kNotLoggedIn, kNotLoggedIn, kNotLoggedIn, {}},
    };
}

std::vector<refusal> refusals_of(const std::vector<endpoint_row>& rows) {
    std::vector<refusal> table;
    const auto add = [&table](const endpoint_row& row, const std::string& what,
                              const std::string& text, const expected& answer) {
        refusal item;
        item.what = row.method + " " + row.path + ": " + what;
        item.request = {row.method, row.path, text, {"Content-Type: application/json"}};
        item.status = answer.status;
        item.key = answer.key;
        item.text = answer.text;
        table.push_back(std::move(item));
    };
    for (const auto& row : rows) {
        for (const auto& b : kNotJson) add(row, b.what, b.text, row.not_json);
        for (const auto& b : kNotObject) add(row, b.what, b.text, row.not_object);
        add(row, "10 MiB", kLargeJson, row.too_large);
        for (const auto& [text, answer] : row.bad_keys) add(row, text, text, answer);
    }
    return table;
}

// A row of the floor-plan upload, which takes a multipart form instead of JSON.
std::vector<refusal> floor_plan_upload_refusals() {
    const std::string boundary = "bad-input-boundary";
    const std::string form_type = "Content-Type: multipart/form-data; boundary=" + boundary;
    const auto form = [&boundary](const std::string& part_headers, const std::string& content) {
        return "--" + boundary + "\r\n" + part_headers + "\r\n\r\n" + content + "\r\n--" +
               boundary + "--\r\n";
    };
    const std::string file_part =
        "Content-Disposition: form-data; name=\"file\"; filename=\"plan.png\"\r\n"
        "Content-Type: image/png";
    const std::string png_signature = "\x89PNG\r\n\x1a\n";
    // The start of an image header chunk (16 x 16 pixels), cut off before depth and colour type.
    static constexpr char kIhdrStart[] = "\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10";
    const expected not_image{200, "reason", "Not a valid image file"};
    const struct {
        std::string what;
        std::vector<std::string> headers;
        std::string body;
        expected answer;
    } cases[] = {
        {"no body", {}, "", {200, "reason", "Internal error: the request is not a multipart form"}},
        {"multipart type, no body", {form_type}, "", {200, "reason", "Internal error: *"}},
        {"JSON", {"Content-Type: application/json"}, "{}", {200, "reason", "Internal error: *"}},
        {"form without boundary",
         {"Content-Type: multipart/form-data"},
         form(file_part, "x"),
         {200, "reason", "Internal error: *"}},
        {"form without parts",
         {form_type},
         "--" + boundary + "--\r\n",
         {200, "reason", "Internal error: *"}},
        {"form with a field only",
         {form_type},
         form("Content-Disposition: form-data; name=\"file\"", "plan"),
         {200, "reason", "Internal error: no file uploaded"}},
        {"form never closed",
         {form_type},
         "--" + boundary + "\r\n" + file_part + "\r\n\r\n" + png_signature,
         {200, "reason", "Internal error: *"}},
        {"text file", {form_type}, form(file_part, "not an image"), not_image},
        {"empty file", {form_type}, form(file_part, ""), not_image},
        {"PNG signature only", {form_type}, form(file_part, png_signature), not_image},
        {"truncated PNG",
         {form_type},
         form(file_part, png_signature + std::string(kIhdrStart, sizeof kIhdrStart - 1)),
         not_image},
        {"10 MiB of zeros",
         {form_type},
         form(file_part, std::string(10 * 1024 * 1024, '\0')),
         not_image},
    };
    std::vector<refusal> table;
    for (const auto& c : cases) {
        refusal item;
        item.what = "PUT /api/floorplan: " + c.what;
        item.request = {"PUT", "/api/floorplan", c.body, c.headers};
        item.status = c.answer.status;
        item.key = c.answer.key;
        item.text = c.answer.text;
        table.push_back(std::move(item));
    }
    return table;
}

TEST(BadJsonBodies, LocalModeRefusesEachWithItsAnswer) {
    guarded_server guarded;
    auto table = refusals_of(local_rows());
    const auto cloud = refusals_of(cloud_rows_without_customer());
    table.insert(table.end(), cloud.begin(), cloud.end());
    const auto upload = floor_plan_upload_refusals();
    table.insert(table.end(), upload.begin(), upload.end());
    report_count("local mode bodies", expect_refusals(guarded.server(), table));
}

TEST(BadJsonBodies, CloudModeRefusesEachWithItsAnswer) {
    guarded_server guarded({true, "", {}});
    auto table = refusals_of(local_rows());
    const auto cloud = refusals_of(cloud_rows_without_customer());
    table.insert(table.end(), cloud.begin(), cloud.end());
    report_count("cloud mode bodies", expect_refusals(guarded.server(), table));
    // Still in cloud mode: no bad body switched it.
    EXPECT_EQ(guarded.server().post_json("/api/ui", R"({"ui": "orvane"})").json().at("message"),
              "no need to switch, already in orvane mode");
}

// With a customer logged in at the stand-in service, the building records that the model upload
// and the run take are checked before anything reaches the service or the anchors.
TEST(BadJsonBodies, LoggedInCloudCallsRefuseBadBuildingRecords) {
    constexpr const char* kEmail = "ada@example.test";
    constexpr const char* kPassword = "ada-password";
    cloud_standin::standin cloud;
    cloud.add_customer(kEmail, kPassword);
    guarded_server guarded({true, cloud.url(), {}});
    auto& server = guarded.server();
    ASSERT_EQ(server
                  .post_json("/api/kivotra/login",
                             nlohmann::json{{"email", kEmail}, {"password", kPassword}}.dump())
                  .json()
                  .at("success"),
              true);

    const expected upload_failed{200, "message", "building model upload failed"};
    const expected not_fetched{200, "message", "Could not fetch config file*"};
    const expected login_failed{200, "message", "kivotra login failed*"};
    const std::vector<endpoint_row> rows = {
        {"POST",
         "/api/kivotra/uploadbuildingmodel",
         kNotValidJson,
         upload_failed,
         kTooLargeJson,
         {{"{}", upload_failed},
          {R"({"buildingId": 1})", upload_failed},
          {R"({"markerPosition": {"lat": 57.7, "lng": 11.9}})", upload_failed},
          {R"({"buildingId": 1, "markerPosition": [57.7, 11.9]})", upload_failed},
          {R"({"buildingId": 1, "markerPosition": {"lat": "57.7", "lng": 11.9}})",
           {200, "message",
            "building model upload failed: the marker position's latitude is not a number"}},
          {R"({"buildingId": 1, "markerPosition": {"lat": 57.7, "lng": null}})",
           {200, "message",
            "building model upload failed: the marker position's longitude is not a number"}},
          {R"({"buildingId": 1, "markerPosition": {"lat": 57.7}})",
           {200, "message",
            "building model upload failed: the marker position's longitude is not a number"}}}},
        {"POST",
         "/api/kivotra/run",
         kNotValidJson,
         not_fetched,
         kTooLargeJson,
         {{"{}", not_fetched},
          {R"({"id": null})", not_fetched},
          {R"({"id": [1]})", not_fetched},
          {R"({"id": {"id": 1}})", not_fetched},
          {R"({"id": "no-such-place"})", not_fetched},
          {R"({"id": "../../customer/me"})", not_fetched},
          {R"({"id": "%2e%2e%2fcustomer%2fme"})", not_fetched},
          {R"({"id": 18446744073709551616})", not_fetched}}},
        {"POST",
         "/api/kivotra/login",
         kNotValidJson,
         {200, "message", "kivotra login failed"},
         kTooLargeJson,
         {{R"({"email": 1, "password": []})", login_failed},
          {R"({"email": "ada@example.test", "password": null})", login_failed}}},
    };
    report_count("logged-in cloud bodies", expect_refusals(server, refusals_of(rows)));

    // The failed logins kept the customer.
    EXPECT_EQ(server.get("/api/kivotra/setup").json().at("isLoggedin"), true);
}

}  // namespace
}  // namespace bad_input
