/*
 * Refills the window beneath the cursor and hands the scan only the bytes that are new.
 */
#include "scan_cursor.hpp"

namespace quarn_package::detail {

ScanCursor::ScanCursor(ReadWindow& window, const char* from, DocumentScan* scan)
    : window_(window), scan_(scan), p_(from), end_(window.end()) {
  feed(from, end_);
}

int ScanCursor::peek_further(std::size_t ahead) {
  while (ahead >= static_cast<std::size_t>(end_ - p_)) {
    if (window_.at_end_of_input()) return -1;
    // A refill can move the bytes, so places are kept as offsets. Feeding from the old end keeps
    // the carried-over bytes from being scanned twice.
    const std::uint64_t at = window_.offset_of(p_);
    const std::uint64_t fed = window_.offset_of(end_);
    window_.refill(p_);
    p_ = window_.at(at);
    end_ = window_.end();
    feed(window_.at(fed), end_);
  }
  return static_cast<unsigned char>(p_[ahead]);
}

void ScanCursor::finish() {
  while (!window_.at_end_of_input()) {
    window_.refill(window_.end());
    feed(window_.begin(), window_.end());
  }
  p_ = end_ = window_.end();
  if (scan_ != nullptr) scan_->finish();
}

}  // namespace quarn_package::detail
