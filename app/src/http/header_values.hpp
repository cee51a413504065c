#pragma once
// The one value of a request header field, for the fields whose checks must not be dodged by
// sending them twice (Host, Origin, Sec-Fetch-Site): an empty text when the field occurs more than
// once, nothing when it is absent.

#include <optional>
#include <string_view>

#include "app/http/http_types.hpp"

namespace app {

template <typename Field>
std::optional<std::string_view> single_value(const restinio::http_request_header_t& header,
                                             const Field& field) {
    std::optional<std::string_view> value;
    int count = 0;
    header.for_each_value_of(field, [&](std::string_view found) {
        value = found;
        ++count;
        return restinio::http_header_fields_t::continue_enumeration();
    });
    if (count > 1) return std::string_view();
    return value;
}

}  // namespace app
