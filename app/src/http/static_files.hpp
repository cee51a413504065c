#pragma once
// Static files of the user-interface folder, served at the site root. A request path is decoded
// once and refused when it could leave the folder (a "..", a NUL, a backslash, a left-over "%");
// the file found must also lie inside the folder once symbolic links are resolved.

#include <filesystem>
#include <string_view>

namespace app {

enum class static_lookup { found, not_found, forbidden };

struct static_file {
    static_lookup result = static_lookup::not_found;
    std::filesystem::path file;  // canonical path when found
};

// Looks up the raw request path (without query) in `folder`, which must be canonical.
static_file resolve_static_file(const std::filesystem::path& folder, std::string_view raw_path);

}  // namespace app
