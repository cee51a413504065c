#pragma once
// Whole-file replacement for the server's own files ("config.json", "anchor_config.txt"): a reader
// or a crash sees either the old content or the new one, never a mixture or an empty file.

#include <filesystem>
#include <string_view>

namespace app {

// Writes `bytes` to a temporary file in the folder of `path`, syncs it to disk and renames it over
// `path`. A replaced file keeps its permission bits; a new one gets rw-r--r--. Throws
// std::system_error (with the path in its text) and leaves `path` untouched on failure.
// Each write first removes the temporary files of `path` left behind by an earlier writer that
// was killed before its rename, so writes of one path must not overlap (the server makes them
// one at a time).
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace app
