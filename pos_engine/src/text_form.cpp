// The text form of PosAnchor records, as written to the engine log.
#include "text_form.hpp"

#include <cmath>
#include <string_view>

namespace lsq_locator {
namespace detail {
namespace {

void append_literal(TextBuffer& out, std::string_view text) {
    out.append(text.data(), text.data() + text.size());
}

// fmt's "{}" already gives the shortest digits that read back and switches to an exponent at
// the points the log's readers expect (1e-05, 1e+16); it only drops the ".0" of values that
// print without a fraction, which the log keeps so that a float never reads as a whole number.
void append_float(TextBuffer& out, double value) {
    const std::size_t start = out.size();
    fmt::format_to(fmt::appender(out), "{}", value);
    const std::string_view digits(out.data() + start, out.size() - start);
    if (digits.find_first_of(".eni") == std::string_view::npos) append_literal(out, ".0");
}

// The weight is a double, but callers pass the whole number 1 and the log has always shown it as
// "1": whole values print without a decimal point, all others as floats.
void append_weight(TextBuffer& out, double w) {
    if (std::isfinite(w) && w == std::trunc(w)) {
        fmt::format_to(fmt::appender(out), "{:.0f}", w + 0.0);  // + 0.0: no "-0"
    } else {
        append_float(out, w);
    }
}

}  // namespace

void append_text(TextBuffer& out, const PosAnchor& anchor) {
    append_literal(out, "([x:");
    append_float(out, anchor.x);
    append_literal(out, ", y:");
    append_float(out, anchor.y);
    append_literal(out, ", z:");
    append_float(out, anchor.z);
    append_literal(out, ", w:");
    append_weight(out, anchor.w);
    append_literal(out, ", phi:");
    append_float(out, anchor.lm.phi);
    append_literal(out, ", theta:");
    append_float(out, anchor.lm.theta);
    // The orientation record has no text of its own: it is identified by type and address only.
    append_literal(out, ", rot:<lsq_locator.PosAnchor.InputRot object at ");
    fmt::format_to(fmt::appender(out), "{}", fmt::ptr(&anchor.rot));
    append_literal(out, ">])");
}

void append_text(TextBuffer& out, const std::vector<PosAnchor>& anchors) {
    out.push_back('[');
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        if (k != 0) append_literal(out, ", ");
        append_text(out, anchors[k]);
    }
    out.push_back(']');
}

}  // namespace detail

std::string to_string(const PosAnchor& anchor) {
    detail::TextBuffer text;
    detail::append_text(text, anchor);
    return fmt::to_string(text);
}

std::string to_string(const std::vector<PosAnchor>& anchors) {
    detail::TextBuffer text;
    detail::append_text(text, anchors);
    return fmt::to_string(text);
}

}  // namespace lsq_locator
