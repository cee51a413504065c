#include "app/tag_names/tag_names.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "app/atomic_file.hpp"

namespace app {
namespace {

bool is_tag_id(std::string_view tag) {
    if (tag.empty() || tag.size() > kMaxTagIdLength) return false;
    for (const char c : tag) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z') || c == '_' || c == '-' || c == ':';
        if (!ok) return false;
    }
    return true;
}

// Code points of valid UTF-8 text, or -1 when it is not valid UTF-8 or holds control characters
// (a name is shown on one line of a label).
long printable_length(std::string_view text) {
    long count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned code = 0;
        if (byte < 0x80) {
            code = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            extra = 1;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            extra = 2;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            extra = 3;
            code = byte & 0x07;
        } else {
            return -1;
        }
        if (i + extra >= text.size()) return -1;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return -1;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) return -1;
        i += extra + 1;
        ++count;
    }
    return count;
}

}  // namespace

tag_names::tag_names(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        load_problem_ = file_.string() + " is not a JSON object; no tag names are shown";
        return;
    }
    std::map<std::string, std::string> kept;
    for (const auto& [tag, name] : parsed.items()) {
        if (!name.is_string() || !check(tag, name.get<std::string>()).empty()) continue;
        if (kept.size() < kMaxTagNames) kept[tag] = name.get<std::string>();
    }
    for (const auto& [tag, name] : kept) names_[tag] = name;
}

nlohmann::ordered_json tag_names::names() const {
    return names_;
}

std::string tag_names::check(std::string_view tag, std::string_view name) const {
    if (!is_tag_id(tag)) {
        return "\"tag\" must be 1 to 64 letters, digits, '_', '-' or ':'";
    }
    const long length = printable_length(name);
    if (length < 0) return "\"name\" must be text without control characters";
    if (static_cast<std::size_t>(length) > kMaxTagNameLength) {
        return "\"name\" must be at most 64 characters";
    }
    if (!name.empty() && !names_.contains(std::string(tag)) && names_.size() >= kMaxTagNames) {
        return "at most 10000 tags can have a name";
    }
    return {};
}

void tag_names::set(const std::string& tag, const std::string& name) {
    if (const auto problem = check(tag, name); !problem.empty()) {
        throw std::invalid_argument(problem);
    }
    std::map<std::string, std::string> sorted;
    for (const auto& [id, text] : names_.items()) sorted[id] = text.get<std::string>();
    if (name.empty()) {
        sorted.erase(tag);
    } else {
        sorted[tag] = name;
    }
    names_ = nlohmann::ordered_json::object();
    for (const auto& [id, text] : sorted) names_[id] = text;
    write_file_atomically(file_, names_.dump(2) + "\n");
}

}  // namespace app
