// convert_image: a complete decode, re-encoded in the named format, stored whole or not at all.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/floor_plan_image.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::read_text;
using app_test::temp_folder;
using app_test::write_image;
using app_test::write_text;

std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct conversion_case {
    const char* written_as;  // the source's encoder
    const char* format;      // the target's format
};
void PrintTo(const conversion_case& c, std::ostream* out) {
    *out << c.written_as << " to " << c.format;
}

class ConvertImageTest : public testing::TestWithParam<conversion_case> {
  protected:
    temp_folder folder_;
};

TEST_P(ConvertImageTest, WritesTheWholeImageInTheNamedFormat) {
    const auto& c = GetParam();
    const fs::path source = folder_.path() / "upload.tbd";
    const fs::path target = folder_.path() / (std::string("uploaded_floorplan.") + c.format);
    write_image(source, 120, 70, c.written_as);

    const auto info = app::convert_image(source, target, c.format);

    EXPECT_EQ(info.width, 120u);
    EXPECT_EQ(info.height, 70u);
    const auto stored = app::decode_image(target);
    EXPECT_EQ(stored.format, c.format);
    EXPECT_EQ(app::sniff_image_format(target), c.format);
    EXPECT_EQ(stored.width, 120u);
    EXPECT_EQ(stored.height, 70u);
    EXPECT_EQ(file_names(folder_.path()),
              (std::vector<std::string>{"upload.tbd", target.filename().string()}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertImageTest,
    testing::Values(conversion_case{"PNG", "PNG"}, conversion_case{"JPEG", "JPEG"},
                    conversion_case{"TIFF", "TIFF"}, conversion_case{"BMP", "BMP"},
                    conversion_case{"GIF", "GIF"}, conversion_case{"PPM", "PPM"},
                    // A grey Netpbm image still comes out as a colour PPM.
                    conversion_case{"PGM", "PPM"}, conversion_case{"GIF", "PNG"},
                    conversion_case{"PNG", "TIFF"}),
    [](const auto& info) { return std::string(info.param.written_as) + "To" + info.param.format; });

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header (checksum included) claims 100000 x 100000 pixels.
void write_pixel_bomb(const fs::path& file) {
    write_image(file, 60, 60, "PNG");
    std::string png = read_text(file);
    const auto put = [&png](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    put(16, 100000);
    put(20, 100000);
    put(29, crc32(std::string_view(png).substr(12, 17)));
    write_text(file, png);
}

struct bad_source {
    const char* name;
    void (*write)(const fs::path&);
};

TEST(ConvertImage, AFailureLeavesTheTargetAsItWas) {
    const bad_source cases[] = {
        {"Text", [](const fs::path& file) { write_text(file, "not an image"); }},
        {"Truncated",
         [](const fs::path& file) {
             write_image(file, 300, 200, "PNG");
             const std::string bytes = read_text(file);
             write_text(file, bytes.substr(0, bytes.size() / 2));
         }},
        {"PixelBomb", write_pixel_bomb},
        {"Missing", [](const fs::path&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder folder;
        const fs::path source = folder.path() / "upload.tbd";
        const fs::path target = folder.path() / "uploaded_floorplan.PNG";
        c.write(source);
        write_text(target, "the earlier floor plan");
        const auto names = file_names(folder.path());

        EXPECT_THROW(app::convert_image(source, target, "PNG"), app::image_error);

        EXPECT_EQ(read_text(target), "the earlier floor plan");
        EXPECT_EQ(file_names(folder.path()), names);
    }
}

TEST(ConvertImage, WritesOnlyTheSixFormats) {
    temp_folder folder;
    const fs::path source = folder.path() / "upload.tbd";
    write_image(source, 60, 60, "PNG");
    for (const char* format : {"WEBP", "SVG", "png", "PNM", ""}) {
        SCOPED_TRACE(format);
        EXPECT_THROW(app::convert_image(source, folder.path() / "out", format), app::image_error);
        EXPECT_FALSE(fs::exists(folder.path() / "out"));
    }
}

}  // namespace
