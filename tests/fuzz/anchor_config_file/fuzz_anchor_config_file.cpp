// Feeds arbitrary bytes as "anchor_config.txt": to the parser of the saved triples, and to
// load_anchor_config with no link on (the file read, its decoding and the log of its content).
// Parsed triples must be [text, text, object or null] and read back the same after writing; the
// reload must not throw and must leave the anchor list as it found it.
//
// The serial reload is left out: it opens the port names the file holds, and a fuzzer must not
// open the machine's devices.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/anchors/anchor_config_file.hpp"
#include "app/mode_flags.hpp"
#include "fuzz_support/server_folder.hpp"

namespace {

using fuzz_support::check;
using nlohmann::ordered_json;

fuzz_support::server_folder* folder = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::init_server_environment();
    folder = new fuzz_support::server_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto inside = folder->enter();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto triples = app::parse_saved_triples(bytes)) {
        check(triples->is_array(), "parsed triples that are no list");
        for (const auto& triple : *triples) {
            check(triple.is_array() && triple.size() == 3, "a parsed entry that is no triple");
            check(triple[0].is_string() && triple[1].is_string(), "a triple without its texts");
            check(triple[2].is_object() || triple[2].is_null(), "a triple without its record");
        }
        // What the server writes back (the same encoding) must read as the same triples.
        const std::string written = triples->dump();
        const auto again = app::parse_saved_triples(written);
        check(again.has_value() && *again == *triples, "written triples do not read back");
    }

    app::mode_flags flags;
    flags.use_serial = false;
    flags.use_udp = false;
    app::anchor_list anchors;
    fuzz_support::write_bytes(folder->path() / app::ANCHOR_CONFIG_FILE, bytes);
    check(!app::load_anchor_config(anchors, flags, nullptr),
          "a reload without a link found anchors");
    check(anchors.empty(), "a reload without a link changed the anchor list");
    folder->check_contents({app::ANCHOR_CONFIG_FILE});
    return 0;
}
