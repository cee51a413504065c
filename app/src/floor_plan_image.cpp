#include "app/floor_plan_image.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include <Magick++.h>

#include "app/atomic_file.hpp"

namespace app {
namespace {

// The coder names that stay registered: the six formats and the Netpbm variants they write as.
const std::set<std::string>& kept_coders() {
    static const std::set<std::string> names{"PNG", "JPEG", "TIFF", "BMP", "GIF",
                                             "PNM", "PPM",  "PGM",  "PBM"};
    return names;
}

// The decoder's own name for a format, folded to the six names we use.
std::string format_family(const std::string& magick) {
    if (magick == "PNM" || magick == "PPM" || magick == "PGM" || magick == "PBM") return "PPM";
    if (magick == "JPG") return "JPEG";
    if (magick == "TIF") return "TIFF";
    return magick;
}

// The coder that reads a sniffed format.
std::string coder_for(const std::string& format) {
    return format == "PPM" ? "PNM" : format;
}

std::string read_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) throw image_error("cannot read " + path.string() + ": " + error.message());
    if (size > kMaxImageFileSize) throw image_error("file too large: " + std::to_string(size));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw image_error("cannot open " + path.string());
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        throw image_error("cannot read " + path.string());
    }
    return bytes;
}

std::optional<std::string> sniff_bytes(std::string_view head) {
    auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1a\n")) return "PNG";
    if (starts("\xff\xd8\xff")) return "JPEG";
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
        starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4))) {
        return "TIFF";
    }
    if (starts("BM")) return "BMP";
    if (starts("GIF87a") || starts("GIF89a")) return "GIF";
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
        (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r' ||
         head[2] == '#')) {
        return "PPM";
    }
    return std::nullopt;
}

// The names convert_image writes as.
const std::set<std::string> kWritableFormats{"PNG", "JPEG", "TIFF", "BMP", "GIF", "PPM"};

// Decodes the whole image with the coder of its sniffed format; `info` receives its size and
// format. Throws image_error on any failure, a decoder warning included.
Magick::Image decode_whole_image(const std::filesystem::path& path, image_info& info) {
    const std::string bytes = read_file(path);
    const auto format = sniff_bytes(std::string_view(bytes).substr(0, 8));
    if (!format) throw image_error("not a PNG, JPEG, TIFF, BMP, GIF or PPM image");
    try {
        Magick::Blob blob(bytes.data(), bytes.size());
        Magick::Image image;
        // An explicit coder: the content was judged above, the decoder must not judge it again.
        image.magick(coder_for(*format));
        image.read(blob);
        info = image_info{image.columns(), image.rows(), format_family(image.magick())};
        if (info.width == 0 || info.height == 0) throw image_error("image without pixels");
        if (info.format != *format) {
            throw image_error("decoded as " + info.format + " instead of " + *format);
        }
        return image;
    } catch (
        const Magick::Exception& error) {  // Magick::Warning included: a warned image is damaged
        throw image_error(error.what());
    }
}

}  // namespace

void restrict_image_codecs() {
    using namespace MagickLib;
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    MagickInfo** coders = GetMagickInfoArray(&exception);
    std::vector<std::string> others;
    for (std::size_t i = 0; coders != nullptr && coders[i] != nullptr; ++i) {
        if (kept_coders().count(coders[i]->name) == 0) others.emplace_back(coders[i]->name);
    }
    std::free(coders);
    DestroyExceptionInfo(&exception);
    for (const auto& name : others) UnregisterMagickInfo(name.c_str());

    // The library's defaults are unlimited; a hostile upload must not exhaust memory or disk.
    SetMagickResourceLimit(WidthResource, static_cast<magick_int64_t>(kMaxImageSide));
    SetMagickResourceLimit(HeightResource, static_cast<magick_int64_t>(kMaxImageSide));
    SetMagickResourceLimit(PixelsResource, kMaxImagePixelMemory / sizeof(PixelPacket));
    SetMagickResourceLimit(MemoryResource, kMaxImagePixelMemory);
    SetMagickResourceLimit(MapResource, kMaxImagePixelMemory);
    SetMagickResourceLimit(DiskResource, 0);
}

std::optional<std::string> sniff_image_format(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::array<char, 8> head{};
    in.read(head.data(), head.size());
    return sniff_bytes(std::string_view(head.data(), static_cast<std::size_t>(in.gcount())));
}

image_info decode_image(const std::filesystem::path& path) {
    image_info info;
    decode_whole_image(path, info);
    return info;
}

image_info convert_image(const std::filesystem::path& source, const std::filesystem::path& target,
                         const std::string& format) {
    if (kWritableFormats.count(format) == 0) throw image_error("cannot write as " + format);
    image_info info;
    Magick::Image image = decode_whole_image(source, info);
    Magick::Blob encoded;
    try {
        // "PPM" rather than the Netpbm family's "PNM", which would pick P5 or P4 by content.
        image.magick(format);
        image.write(&encoded);
    } catch (const Magick::Exception& error) {
        throw image_error(std::string("cannot encode as ") + format + ": " + error.what());
    }
    write_file_atomically(
        target, std::string_view(static_cast<const char*>(encoded.data()), encoded.length()));
    return info;
}

}  // namespace app
