#pragma once
// The error a report line raises when one of its numeric fields does not convert. The reading loop
// catches it per line; a line that is not a report at all is no error (the parser yields nothing).

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace df_report {

class ReportFormatError : public std::runtime_error {
  public:
    // field: the field's number in the line (0 is the tag id); text: the field as received.
    ReportFormatError(std::size_t field, std::string_view name, std::string_view text,
                      std::string_view expected);

    std::size_t field() const noexcept { return field_; }
    const std::string& text() const noexcept { return text_; }

  private:
    std::size_t field_;
    std::string text_;
};

}  // namespace df_report
