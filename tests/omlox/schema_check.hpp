#pragma once
// Runs tests/omlox/validate.py (Debian's python3-jsonschema) on a value: the empty text when it
// validates against docs/omlox/<schema>.schema.json, the validator's complaint otherwise.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace omlox_test {

inline std::string schema_complaint(const std::string& schema, const nlohmann::ordered_json& value,
                                    bool each = false) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("omlox_schema_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "value.json";
    const auto complaint = folder / "complaint.txt";
    std::ofstream(file) << value.dump();
    const std::string command = std::string("/usr/bin/python3 ") + AOA_SOURCE_DIR +
                                "/tests/omlox/validate.py " + schema + " " + file.string() +
                                (each ? " --each" : "") + " 2>" + complaint.string();
    const int status = std::system(command.c_str());
    std::ifstream in(complaint);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    if (status == 0) return {};
    return text.empty() ? "validator exit status " + std::to_string(status) : text;
}

}  // namespace omlox_test
