// Feeds arbitrary bytes as "config.json" to load_config in a server folder: the parse, the
// fallback to the defaults (which keeps an unusable file as "config.json.bak"), the floor-plan
// checks, the rewrite and the second load. load_config must return a record or nothing, never
// throw; a record must agree with the file it leaves; an unusable file must survive as the backup.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/configfile.hpp"
#include "fuzz_support/server_folder.hpp"

namespace {

using fuzz_support::check;
using nlohmann::ordered_json;

fuzz_support::server_folder* folder = nullptr;

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool usable_object(std::string_view text) {
    const auto parsed = ordered_json::parse(text, nullptr, false);
    return !parsed.is_discarded() && parsed.is_object();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::init_server_environment();
    folder = new fuzz_support::server_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto inside = folder->enter();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    folder->remove("config.json.bak");
    fuzz_support::write_bytes(folder->config_file(), bytes);

    const auto record = app::load_config();

    const bool backup_exists = std::filesystem::exists(folder->path() / "config.json.bak");
    if (!usable_object(bytes) && record) {
        check(backup_exists, "an unusable configuration was replaced without a backup");
        check(read_file(folder->path() / "config.json.bak") == bytes,
              "the backup does not hold the unusable configuration");
    }
    if (usable_object(bytes)) check(!backup_exists, "a usable configuration was moved away");
    if (record) {
        const auto on_disk = ordered_json::parse(read_file(folder->config_file()), nullptr, false);
        check(on_disk.is_object(), "the configuration file left behind is not a JSON object");
        check(on_disk == record->config, "the record's configuration differs from the file");
        check(record->floor_plan_size_x >= app::FLOORPLAN_MIN_SIDE &&
                  record->floor_plan_size_y >= app::FLOORPLAN_MIN_SIDE,
              "a loaded record with a floor-plan side below the minimum");
        check(record->floorplan_image_size.first >= app::FLOORPLAN_MIN_WIDTH &&
                  record->floorplan_image_size.second >= app::FLOORPLAN_MIN_HEIGHT,
              "a loaded record with a floor plan below the minimum size");
    }
    folder->check_contents({"config.json", "config.json.bak"});
    return 0;
}
