#include "http/static_files.hpp"

#include <optional>
#include <string>
#include <system_error>

namespace app {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a path; nothing when an escape is malformed.
std::optional<std::string> decode_path(std::string_view raw) {
    std::string decoded;
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            decoded.push_back(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size()) return std::nullopt;
        const int high = hex_value(raw[i + 1]);
        const int low = hex_value(raw[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

bool inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
    auto f = folder.begin();
    auto p = file.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (p == file.end() || *f != *p) return false;
    }
    return p != file.end();
}

}  // namespace

static_file resolve_static_file(const std::filesystem::path& folder, std::string_view raw_path) {
    const auto decoded = decode_path(raw_path);
    if (!decoded || decoded->empty() || decoded->front() != '/')
        return {static_lookup::forbidden, {}};
    if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos ||
        decoded->find("..") != std::string::npos || decoded->find('%') != std::string::npos) {
        return {static_lookup::forbidden, {}};
    }
    const std::string relative = decoded->substr(1);
    if (relative.empty()) return {static_lookup::not_found, {}};
    if (relative.front() == '/') return {static_lookup::forbidden, {}};

    std::error_code error;
    const auto file = std::filesystem::canonical(folder / relative, error);
    if (error) return {static_lookup::not_found, {}};
    if (!inside(folder, file)) return {static_lookup::forbidden, {}};
    if (!std::filesystem::is_regular_file(file, error)) return {static_lookup::not_found, {}};
    return {static_lookup::found, file};
}

}  // namespace app
