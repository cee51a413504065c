#include <df_report/report_error.hpp>

#include <fmt/format.h>

namespace df_report {

ReportFormatError::ReportFormatError(std::size_t field, std::string_view name,
                                     std::string_view text, std::string_view expected)
    : std::runtime_error(
          fmt::format("+UUDF field {} ({}) is not {}: \"{}\"", field, name, expected, text)),
      field_(field),
      text_(text) {}

}  // namespace df_report
