// A cursor that reads the rest of an input through a read window, a byte at
// a time with a little lookahead, for the checks that place a fault. With a
// DocumentScan, every byte from its start to the end of the input also
// passes through the scan once, as it enters the window.
#pragma once

#include <cstddef>

#include "document_scan.hpp"
#include "read_window.hpp"

namespace quarn_package::detail {

class ScanCursor {
 public:
  static constexpr std::size_t kLookahead = 16;

  // Reads `window` from `from`, a place in it, on; `scan` may be nullptr.
  ScanCursor(ReadWindow& window, const char* from, DocumentScan* scan);

  // Returns the byte `ahead` bytes on (below kLookahead) as 0 to 255, or -1
  // past the end of the input.
  int peek(std::size_t ahead = 0) {
    if (ahead < static_cast<std::size_t>(end_ - p_)) return static_cast<unsigned char>(p_[ahead]);
    return peek_further(ahead);
  }
  void advance() noexcept { ++p_; }

  // Passes the rest of the input through the scan and ends it.
  void finish();

 private:
  void feed(const char* begin, const char* end) noexcept {
    if (scan_ != nullptr) scan_->feed(begin, end);
  }
  int peek_further(std::size_t ahead);

  ReadWindow& window_;
  DocumentScan* scan_;
  const char* p_;
  const char* end_;
};

}  // namespace quarn_package::detail
