// ForwardSearch: finds a fixed string at or after positions that never
// decrease, in time linear in the text over all calls, for scanners that
// look ahead for a closing delimiter from many starting points. Pure; one
// object per scan, not shared between threads.
#pragma once

#include <cstddef>
#include <string_view>

namespace vb {

class ForwardSearch {
 public:
  ForwardSearch(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  // The first occurrence at or after `from` (npos when none). An occurrence
  // found is remembered until a later `from` passes it, so calls with
  // non-decreasing `from` read each byte of the text about once; a smaller
  // `from` is answered correctly by searching again.
  std::size_t next(std::size_t from) {
    const bool remembered = searched_ && from >= searched_from_ &&
                            (found_ == std::string_view::npos || found_ >= from);
    if (!remembered) {
      found_ = text_.find(needle_, from);
      searched_from_ = from;
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t searched_from_ = 0;
  std::size_t found_ = std::string_view::npos;
  bool searched_ = false;
};

}  // namespace vb
