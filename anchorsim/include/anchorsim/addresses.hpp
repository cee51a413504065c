#pragma once
// The identity texts of a simulated anchor, all derived from its port number and creation number.

#include <array>
#include <string>

namespace anchorsim {

struct AnchorAddresses {
    // Entry 0 is empty; entries 1 to 4 are what "AT+UMLA=1" .. "AT+UMLA=4" report.
    std::array<std::string, 5> umla;
    // Local-name suffix: entry 1 without the vendor prefix.
    std::string ubtln;
    std::string serial_number;
};

// com_number 91, anchor_number 1 -> umla 02F1A7910102, 02F1A7910100, 02F1A7910101,
// 02F1A7910103; ubtln 910102; serial number 429101999. Numbers are written with at least two
// digits, so larger ones make longer texts.
AnchorAddresses make_addresses(int com_number, int anchor_number);

// "FACE" and 0, 0, 0, tag_number with at least two digits each: 1 -> FACE00000001.
std::string tag_mac(int tag_number);

}  // namespace anchorsim
