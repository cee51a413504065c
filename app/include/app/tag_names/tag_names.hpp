#pragma once
// Display names that a site gives its tags ("tag_names.json": {"<tag id>": "<name>", ...}), kept
// by the server so every browser shows the same names. Changed one name at a time; each change
// rewrites the file whole through write_file_atomically, so changes must not overlap (the server
// makes them on the link worker).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

inline constexpr const char* TAG_NAMES_FILE = "tag_names.json";
inline constexpr std::size_t kMaxTagIdLength = 64;
inline constexpr std::size_t kMaxTagNameLength = 64;  // characters (UTF-8 code points)
inline constexpr std::size_t kMaxTagNames = 10000;

class tag_names {
  public:
    // Reads `file` when it exists. A file that is no JSON object of texts is left untouched on
    // disk and the names start empty; `load_problem()` then says why.
    explicit tag_names(std::filesystem::path file);

    // The names as {"<tag id>": "<name>"}, ids in sorted order.
    nlohmann::ordered_json names() const;

    // The reason the file could not be read at start-up, empty when it was read or absent.
    const std::string& load_problem() const noexcept { return load_problem_; }

    // Why `tag` and `name` cannot be stored, or an empty text when they can. An empty `name`
    // removes the tag's name.
    std::string check(std::string_view tag, std::string_view name) const;

    // Sets (or, with an empty name, removes) the name of `tag` in memory and rewrites the file.
    // Throws std::invalid_argument with check()'s text for a bad tag or name; throws
    // std::system_error when the file cannot be written (the change then holds in memory only).
    void set(const std::string& tag, const std::string& name);

  private:
    std::filesystem::path file_;
    nlohmann::ordered_json names_ = nlohmann::ordered_json::object();
    std::string load_problem_;
};

}  // namespace app
