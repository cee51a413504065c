#include <anchorsim/addresses.hpp>

#include <anchorsim/constants.hpp>

#include <fmt/format.h>

namespace anchorsim {

AnchorAddresses make_addresses(int com_number, int anchor_number) {
    const auto address = [&](int k) {
        return fmt::format("{}{:02d}{:02d}{:02d}", QELVAR_OUI, com_number, anchor_number, k);
    };
    AnchorAddresses addresses;
    addresses.umla = {"", address(2), address(0), address(1), address(3)};
    addresses.ubtln = fmt::format("{:02d}{:02d}{:02d}", com_number, anchor_number, 2);
    addresses.serial_number = fmt::format("42{:02d}{:02d}999", com_number, anchor_number);
    return addresses;
}

std::string tag_mac(int tag_number) {
    return fmt::format("FACE{:02d}{:02d}{:02d}{:02d}", 0, 0, 0, tag_number);
}

}  // namespace anchorsim
