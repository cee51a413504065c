// PUT "/api/floorplan" against the real server: stored formats, the size that follows the image,
// refused uploads that change nothing, the temporary folder, and GET "/map" afterwards.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upload_support.hpp"

namespace floor_plan_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// --- Uploads that are stored ----------------------------------------------------------------

struct format_case {
    const char* format;
    const char* content_type;  // what GET "/map" announces afterwards
};
void PrintTo(const format_case& c, std::ostream* out) {
    *out << c.format;
}

class StoredFormatTest : public testing::TestWithParam<format_case> {
  protected:
    server_fixture fixture_;
};

// The part is always named "plan.png" with type image/png: the content decides the format.
TEST_P(StoredFormatTest, StoresTheImageInItsOwnFormatAndServesIt) {
    const auto& c = GetParam();
    auto& server = fixture_.server();
    const auto names_before = file_names(server.folder() / "floor_plans");

    const auto answer = upload_image(server, image_bytes(300, 200, c.format));

    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto body = answer.json();
    ASSERT_EQ(body.at("success"), true) << answer.body;
    EXPECT_EQ(body.at("image_size"), nlohmann::json::array({300, 200}));

    const fs::path stored =
        server.folder() / "floor_plans" / (std::string("uploaded_floorplan.") + c.format);
    ASSERT_TRUE(fs::is_regular_file(stored)) << stored;
    const std::string bytes = read_file(stored);
    const auto facts = identify(bytes);
    EXPECT_EQ(facts.width, 300u);
    EXPECT_EQ(facts.height, 200u);
    EXPECT_EQ(facts.format, c.format);

    const auto config = config_of(server);
    EXPECT_TRUE(fs::equivalent(config.at("current_floor_plan").get<std::string>(), stored))
        << config.dump();
    EXPECT_TRUE(fs::path(config.at("current_floor_plan").get<std::string>()).is_absolute());

    const auto map = server.get("/map");
    EXPECT_EQ(map.status, 200);
    EXPECT_EQ(map.header("Content-Type").value_or(""), c.content_type);
    EXPECT_EQ(map.body, bytes);
    EXPECT_TRUE(fixture_.temporary_is_empty());

    // The stored image is the only new file of the floor-plan folder (no temporary file left).
    auto names = names_before;
    names.push_back(stored.filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(file_names(server.folder() / "floor_plans"), names);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StoredFormatTest,
    testing::Values(format_case{"PNG", "image/png"}, format_case{"JPEG", "image/jpeg"},
                    format_case{"TIFF", "image/tiff"}, format_case{"BMP", "image/bmp"},
                    format_case{"GIF", "image/gif"}, format_case{"PPM", "image/x-portable-pixmap"}),
    [](const auto& info) { return std::string(info.param.format); });

// --- The floor-plan size after an upload ------------------------------------------------------

struct size_case {
    const char* name;
    int width;
    int height;
    double size_x;  // expected afterwards, metres
    double size_y;
    double aspect_ratio;  // "floor_plan_aspect_ratio"
};
void PrintTo(const size_case& c, std::ostream* out) {
    *out << c.name;
}

class UploadSizeTest : public testing::TestWithParam<size_case> {
  protected:
    server_fixture fixture_{6.0, 6.0};  // the demo plan, 600 x 600 pixels, as 6 x 6 m
};

TEST_P(UploadSizeTest, KeepsAFittingSizeAndReplacesAnotherByThePixelCount) {
    const auto& c = GetParam();
    auto& server = fixture_.server();

    const auto answer = upload_image(server, image_bytes(c.width, c.height, "PNG"));

    ASSERT_EQ(answer.status, 200);
    const auto body = answer.json();
    ASSERT_EQ(body.at("success"), true) << answer.body;
    EXPECT_EQ(body.at("image_size"), nlohmann::json::array({c.width, c.height}));
    EXPECT_DOUBLE_EQ(body.at("floor_plan_size_x").get<double>(), c.size_x);
    EXPECT_DOUBLE_EQ(body.at("floor_plan_size_y").get<double>(), c.size_y);
    EXPECT_DOUBLE_EQ(body.at("floor_plan_aspect_ratio").get<double>(), c.aspect_ratio);
    // The two previous-size keys end with a blank.
    EXPECT_DOUBLE_EQ(body.at("floor_plan_prev_size_x ").get<double>(), 6.0);
    EXPECT_DOUBLE_EQ(body.at("floor_plan_prev_size_y ").get<double>(), 6.0);
    EXPECT_DOUBLE_EQ(body.at("floor_plan_prev_aspect_ratio").get<double>(), 1.0);
    EXPECT_EQ(body.at("anchors_out_of_range"), nlohmann::json::array());

    const auto config = config_of(server);
    EXPECT_DOUBLE_EQ(config.at("floor_plan_size_x").get<double>(), c.size_x);
    EXPECT_DOUBLE_EQ(config.at("floor_plan_size_y").get<double>(), c.size_y);
    EXPECT_TRUE(config.at("floor_plan_size_x").is_number_float()) << config.dump();

    const auto size = server.get("/api/floorplan_size").json();
    EXPECT_EQ(size.at("image_size"), nlohmann::json::array({c.width, c.height}));
    EXPECT_DOUBLE_EQ(size.at("floor_plan_scale_factor").get<double>(), c.width / c.size_x);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UploadSizeTest,
    testing::Values(size_case{"Wider", 1200, 800, 1200.0, 800.0, 1.5},
                    size_case{"SameRatio", 600, 600, 6.0, 6.0, 1.0},
                    // 1.0 / 1.05 = 0.952 is close enough: the size and the old ratio stay.
                    size_case{"WithinTolerance", 630, 600, 6.0, 6.0, 1.0},
                    size_case{"TallerToTheNearestTen", 1234, 1567, 1230.0, 1570.0, 0.787}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Uploads that are refused -----------------------------------------------------------------

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_big_endian(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A small valid PNG whose header claims 100000 x 100000 pixels (with a correct checksum).
std::string pixel_bomb_png() {
    std::string png = image_bytes(60, 60, "PNG");
    put_big_endian(png, 16, 100000);
    put_big_endian(png, 20, 100000);
    put_big_endian(png, 29, crc32(png.substr(12, 17)));
    return png;
}

std::string truncated_png() {
    const std::string png = image_bytes(300, 200, "PNG");
    return png.substr(0, png.size() / 2);
}

e2e::http_request upload_request(std::vector<form_part> parts) {
    return {"PUT",
            "/api/floorplan",
            multipart_body(parts),
            {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary}};
}

e2e::http_request file_request(std::string bytes) {
    form_part part;
    part.body = std::move(bytes);
    return upload_request({part});
}

struct refused_case {
    const char* name;
    std::function<e2e::http_request()> request;
    const char* reason;  // the whole "reason", or its beginning when it ends with ": "
};
void PrintTo(const refused_case& c, std::ostream* out) {
    *out << c.name;
}

class RefusedUploadTest : public testing::TestWithParam<refused_case> {
  protected:
    server_fixture fixture_;
};

TEST_P(RefusedUploadTest, AnswersWhyAndChangesNothing) {
    const auto& c = GetParam();
    auto& server = fixture_.server();
    const auto before = disk_state_of(server);
    const std::string map_before = server.get("/map").body;

    const auto answer = server.send(c.request());

    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto body = answer.json();
    EXPECT_EQ(body.at("success"), false);
    const std::string reason = body.at("reason").get<std::string>();
    const std::string expected = c.reason;
    if (expected.size() >= 2 && expected.substr(expected.size() - 2) == ": ") {
        EXPECT_EQ(reason.substr(0, expected.size()), expected) << reason;
        EXPECT_GT(reason.size(), expected.size()) << "a description follows";
    } else {
        EXPECT_EQ(reason, expected);
    }
    EXPECT_TRUE(disk_state_of(server) == before) << "config.json or floor_plans/ changed";
    EXPECT_EQ(server.get("/map").body, map_before);
    EXPECT_TRUE(fixture_.temporary_is_empty());
    // The record is unchanged too: the size still belongs to the demo plan.
    const auto size = server.get("/api/floorplan_size").json();
    EXPECT_EQ(size.at("image_size"), nlohmann::json::array({600, 600}));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, RefusedUploadTest,
    testing::Values(
        refused_case{"TooThin", [] { return file_request(image_bytes(40, 400, "PNG")); },
                     "Not a valid image file"},
        refused_case{"Text", [] { return file_request("floor plan\nnot an image\n"); },
                     "Not a valid image file"},
        refused_case{"EmptyFile", [] { return file_request(""); }, "Not a valid image file"},
        refused_case{"Truncated", [] { return file_request(truncated_png()); },
                     "Not a valid image file"},
        refused_case{"PixelBomb", [] { return file_request(pixel_bomb_png()); },
                     "Not a valid image file"},
        refused_case{"WiderThanTheDecoderAllows",
                     [] { return file_request(image_bytes(17000, 60, "PNG")); },
                     "Not a valid image file"},
        refused_case{"EmptyForm", [] { return upload_request({}); }, "Internal error: "},
        refused_case{"FormWithoutFile",
                     [] {
                         form_part field;
                         field.name = "comment";
                         field.filename.reset();
                         field.content_type.clear();
                         field.body = "no file here";
                         return upload_request({field});
                     },
                     "Internal error: "},
        refused_case{"NotAForm",
                     [] {
                         return e2e::http_request{
                             "PUT", "/api/floorplan", "{}", {"Content-Type: application/json"}};
                     },
                     "Internal error: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the first file of a form counts.
TEST(FloorPlanUpload, TakesTheFirstFileOfTheForm) {
    server_fixture fixture;
    form_part first;
    first.body = image_bytes(300, 200, "GIF");
    form_part second;
    second.filename = "other.png";
    second.body = image_bytes(200, 300, "PNG");

    const auto body = upload(fixture.server(), {first, second}).json();

    ASSERT_EQ(body.at("success"), true);
    EXPECT_EQ(body.at("image_size"), nlohmann::json::array({300, 200}));
    EXPECT_TRUE(fs::exists(fixture.server().folder() / "floor_plans" / "uploaded_floorplan.GIF"));
    EXPECT_FALSE(fs::exists(fixture.server().folder() / "floor_plans" / "uploaded_floorplan.PNG"));
}

// A second upload of the same format replaces the first; a refused one leaves it in place.
TEST(FloorPlanUpload, ReplacesAnEarlierUploadOfTheSameFormat) {
    server_fixture fixture;
    auto& server = fixture.server();
    ASSERT_EQ(upload_image(server, image_bytes(300, 200, "PNG")).json().at("success"), true);
    ASSERT_EQ(upload_image(server, image_bytes(400, 100, "PNG")).json().at("success"), true);
    const fs::path stored = server.folder() / "floor_plans" / "uploaded_floorplan.PNG";
    EXPECT_EQ(identify(read_file(stored)).width, 400u);

    const auto before = disk_state_of(server);
    EXPECT_EQ(upload_image(server, truncated_png()).json().at("reason"), "Not a valid image file");
    EXPECT_TRUE(disk_state_of(server) == before);
    EXPECT_EQ(server.get("/map").body, read_file(stored));
}

// A body beyond the HTTP layer's limit (32 MiB) never reaches the handler.
TEST(FloorPlanUpload, ABodyOverTheLimitChangesNothing) {
    server_fixture fixture;
    auto& server = fixture.server();
    const auto before = disk_state_of(server);
    bool accepted = false;
    try {
        const auto answer = server.send(file_request(std::string(33 * 1024 * 1024, 'x')));
        accepted = answer.status == 200 && answer.json().value("success", false);
    } catch (const std::exception&) {
        // The server may close the connection without an answer.
    }
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(server.answers());
    EXPECT_TRUE(disk_state_of(server) == before);
    EXPECT_TRUE(fixture.temporary_is_empty());
}

}  // namespace
}  // namespace floor_plan_test
