#pragma once
// Floor-plan images: the six accepted formats (PNG, JPEG, TIFF, BMP, GIF and the Netpbm family,
// named PPM), recognised by their first bytes and checked by a complete decode under fixed
// resource limits. Every other decoder of the image library is switched off.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace app {

// Width and height in pixels and the format name (PNG, JPEG, TIFF, BMP, GIF or PPM).
struct image_info {
    std::size_t width = 0;
    std::size_t height = 0;
    std::string format;
};

// Why an image could not be used.
class image_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxImageSide = 16384;                        // pixels, either side
inline constexpr std::int64_t kMaxImagePixelMemory = 256LL * 1024 * 1024;  // bytes
inline constexpr std::uintmax_t kMaxImageFileSize = 256ULL * 1024 * 1024;  // bytes

// Unregisters every coder but the six formats and sets the decoder's resource limits. Call once
// after Magick::InitializeMagick and before any other image work.
void restrict_image_codecs();

// The format that the file's first bytes announce, or nothing when it is none of the six.
std::optional<std::string> sniff_image_format(const std::filesystem::path& path);

// Decodes the whole image (so truncation and corruption show) with the coder of its sniffed
// format. Throws image_error on any failure, a decoder warning included.
image_info decode_image(const std::filesystem::path& path);

// Decodes the whole image at `source` as decode_image does and writes it to `target` encoded as
// `format` (one of the six names), through a temporary file in the target's folder and a rename,
// so `target` holds either its old content or the whole new image. Returns the source's size and
// format. Throws image_error (or std::system_error when the file cannot be written) and leaves
// `target` untouched on failure.
image_info convert_image(const std::filesystem::path& source, const std::filesystem::path& target,
                         const std::string& format);

}  // namespace app
