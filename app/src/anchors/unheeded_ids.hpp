#pragma once
// What a network scan heard but did not list (anchor ids that are no MAC address, anchors beyond
// the cap), kept bounded so that any number of made-up ids costs one line of the log at the end
// of the scan: how many, and the first few.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class unheeded_ids {
  public:
    // One report from `id`; ids are told apart up to a bound, the first few kept in order.
    void note(std::string_view id);
    bool empty() const { return reports_ == 0; }
    std::size_t reports() const { return reports_; }
    // "2 ids ('ZZZZZZZZZZZZ', 'abc')", "more than 1024 ids (...)": each id quoted with control
    // characters and bytes that are no UTF-8 text escaped, and cut when long.
    std::string summary() const;

  private:
    std::size_t reports_ = 0;
    std::set<std::string, std::less<>> distinct_;
    bool more_ = false;  // more distinct ids came than are told apart
    std::vector<std::string> first_;
};

}  // namespace app
