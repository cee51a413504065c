#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/configfile.hpp"
#include "app/floor_plan_image.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::log_capture;
using app_test::temp_folder;
using app_test::write_image;
using app_test::write_text;

struct ImageCase {
    const char* name;
    int width;
    int height;
    const char* written_as;        // the encoder's format
    const char* expected_format;   // nullptr: rejected
    const char* expected_message;  // a whole console line
};
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

class VerifyImageTest : public testing::TestWithParam<ImageCase> {
  protected:
    temp_folder folder_;
    log_capture log_{"config"};
};

// Every file is named "plan.png", whatever it holds: the content decides.
TEST_P(VerifyImageTest, AcceptsTheSixFormatsFromFiftyPixelsUp) {
    const auto& c = GetParam();
    const fs::path file = folder_.path() / "plan.png";
    write_image(file, c.width, c.height, c.written_as);

    const auto image = app::verify_image(file.string());

    if (c.expected_format == nullptr) {
        EXPECT_FALSE(image);
    } else {
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format, c.expected_format);
        EXPECT_EQ(image->width, static_cast<std::size_t>(c.width));
        EXPECT_EQ(image->height, static_cast<std::size_t>(c.height));
    }
    EXPECT_TRUE(log_.contains(c.expected_message)) << log_.text();
}

INSTANTIATE_TEST_SUITE_P(
    Images, VerifyImageTest,
    testing::Values(
        ImageCase{"TooThin", 49, 60, "PNG", nullptr, "WARNING:config:Floorplan too thin: 49"},
        ImageCase{"FiftyWide", 50, 60, "PNG", "PNG",
                  "DEBUG:config:Floorplan image size (50, 60) ok"},
        ImageCase{"TooShort", 60, 49, "PNG", nullptr, "WARNING:config:Floorplan too short: 49"},
        ImageCase{"Jpeg", 80, 60, "JPEG", "JPEG", "DEBUG:config:Floorplan format 'JPEG' ok"},
        ImageCase{"Gif", 80, 60, "GIF", "GIF", "DEBUG:config:Floorplan format 'GIF' ok"},
        ImageCase{"Bmp", 80, 60, "BMP", "BMP", "DEBUG:config:Floorplan format 'BMP' ok"},
        ImageCase{"Tiff", 80, 60, "TIFF", "TIFF", "DEBUG:config:Floorplan format 'TIFF' ok"},
        ImageCase{"Ppm", 80, 60, "PPM", "PPM", "DEBUG:config:Floorplan format 'PPM' ok"},
        ImageCase{"PgmCountsAsPpm", 80, 60, "PGM", "PPM", "DEBUG:config:Floorplan format 'PPM' ok"},
        ImageCase{"PbmCountsAsPpm", 80, 60, "PBM", "PPM",
                  "DEBUG:config:Floorplan format 'PPM' ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that must count as damaged, each made from a valid image or from nothing.
struct DamagedCase {
    const char* name;
    void (*make)(const fs::path& file);
};
void PrintTo(const DamagedCase& c, std::ostream* out) {
    *out << c.name;
}

void truncate_to_half(const fs::path& file) {
    fs::resize_file(file, fs::file_size(file) / 2);
}

class DamagedImageTest : public testing::TestWithParam<DamagedCase> {
  protected:
    temp_folder folder_;
    log_capture log_{"config"};
};

TEST_P(DamagedImageTest, IsRejected) {
    const fs::path file = folder_.path() / "plan.png";
    GetParam().make(file);

    EXPECT_FALSE(app::verify_image(file.string()));
    EXPECT_TRUE(log_.contains("WARNING:config:Floorplan '" + file.string() + "' damaged"))
        << log_.text();
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedImageTest,
    testing::Values(
        DamagedCase{"TextNamedPng", [](const fs::path& f) { write_text(f, "not an image\n"); }},
        DamagedCase{"TruncatedPng",
                    [](const fs::path& f) {
                        write_image(f, 600, 600, "PNG");
                        truncate_to_half(f);
                    }},
        DamagedCase{"TruncatedJpeg",
                    [](const fs::path& f) {
                        write_image(f, 600, 600, "JPEG");
                        truncate_to_half(f);
                    }},
        DamagedCase{"PngSignatureOnly",
                    [](const fs::path& f) { write_text(f, "\x89PNG\r\n\x1a\n garbage"); }},
        DamagedCase{"SvgText",
                    [](const fs::path& f) {
                        write_text(f,
                                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
                                   "height=\"100\"/>");
                    }},
        DamagedCase{"Empty", [](const fs::path& f) { write_text(f, ""); }},
        DamagedCase{"Missing", [](const fs::path&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SniffImageFormat, NamesTheFormatFromTheFirstBytes) {
    temp_folder folder;
    const struct {
        const char* bytes;
        std::size_t size;
        std::optional<std::string> format;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n", 8, "PNG"},
        {"\xff\xd8\xff\xe0", 4, "JPEG"},
        {"II*\0", 4, "TIFF"},
        {"MM\0*", 4, "TIFF"},
        {"BM", 2, "BMP"},
        {"GIF89a", 6, "GIF"},
        {"P6\n", 3, "PPM"},
        {"P1 ", 3, "PPM"},
        {"P7\n", 3, std::nullopt},
        {"RIFF\0\0\0\0WEBP", 12, std::nullopt},
        {"%PDF-1.4", 8, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path file = folder.path() / "probe";
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(c.bytes, c.size);
        EXPECT_EQ(app::sniff_image_format(file), c.format) << std::string(c.bytes, c.size);
    }
}

TEST(DecodeImage, RefusesImagesBeyondTheSideLimit) {
    temp_folder folder;
    // Written by hand: the image library refuses to make such an image at all.
    const auto side = app::kMaxImageSide + 1;
    const fs::path wide = folder.path() / "wide.pgm";
    write_text(wide, "P5\n" + std::to_string(side) + " 1\n255\n" + std::string(side, '\x80'));
    EXPECT_THROW(app::decode_image(wide), app::image_error);

    const fs::path fits = folder.path() / "fits.pgm";
    write_text(fits, "P5\n" + std::to_string(side - 1) + " 1\n255\n" + std::string(side - 1, 'x'));
    EXPECT_EQ(app::decode_image(fits).width, side - 1);
}

}  // namespace
