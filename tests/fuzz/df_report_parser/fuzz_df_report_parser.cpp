// Feeds arbitrary bytes to parse_df_urc. A ReportFormatError is the parser's answer to a bad
// number; any other exception, a crash or a record that breaks the record's rules is a finding.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <df_report/report_error.hpp>
#include <df_report/report_parser.hpp>

namespace {

constexpr std::int64_t kReceived = 1700000000000;

void check(bool condition) {
    if (!condition) std::abort();
}

// Characters as the parser counts them: a byte 10xxxxxx continues the character before it.
std::size_t chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || (static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    try {
        const auto record = df_report::parse_df_urc(line, kReceived);
        if (!record) return 0;
        check(record->size() == 10);
        const double angle1 = (*record)["angle1"].get<double>();
        check(angle1 >= -90.0 && angle1 <= 90.0);
        const auto& anchor = (*record)["anchor_id"].get_ref<const std::string&>();
        check(chars(anchor) == 17);
        // Six pairs of hexadecimal digits: nothing else names an anchor.
        for (std::size_t i = 0; i < anchor.size(); ++i) {
            const bool separator = i % 3 == 2;
            check(separator ? anchor[i] == ':'
                            : std::isxdigit(static_cast<unsigned char>(anchor[i])) != 0);
        }
        check((*record)["debug_parse_df_urc"].size() == 6);
        // Writing the record out, as the dump log does, must not fail on bytes that are not UTF-8.
        (void)record->dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const df_report::ReportFormatError&) {
    }
    return 0;
}
