// The profile parser's place in its input: the read window, the position
// (line and column) of the next byte, and the start of the current piece,
// to which a piece cut off by the end of the window goes back once the
// window holds more.
#include <utility>

#include "parser_pieces.hpp"

namespace quarn_package::detail {

ProfileParser::ProfileParser(std::unique_ptr<ByteSource> source, std::uint64_t offset,
                             std::size_t block_size, ReadSignals& signals, std::size_t range)
    : window_(std::move(source), offset, block_size),
      p_(window_.begin()),
      end_(window_.end()),
      line_start_(p_),
      mark_(p_),
      mark_line_start_(p_),
      signals_(signals),
      range_(range) {}

TextPosition ProfileParser::position() const noexcept {
  return {newlines_, carried_columns_ + count_characters(line_start_, p_)};
}

void ProfileParser::continue_at(std::unique_ptr<ByteSource> source, std::uint64_t offset,
                                TextPosition position) {
  window_.restart(std::move(source), offset);
  p_ = end_ = line_start_ = mark_ = mark_line_start_ = window_.begin();
  newlines_ = position.newlines;
  carried_columns_ = position.columns;
}

// Skips whitespace, reading on as long as there is only whitespace, and
// marks the start of a piece in the given syntax state.
void ProfileParser::begin_piece(std::size_t depth, Expect expect) {
  skip_space();
  while (p_ == end_ && !window_.at_end_of_input()) {
    refill_from(p_);
    skip_space();
  }
  mark_ = p_;
  mark_newlines_ = newlines_;
  mark_line_start_ = line_start_;
  mark_carried_columns_ = carried_columns_;
  mark_depth_ = depth;
  mark_expect_ = expect;
  decoded_used_ = 0;
}

void ProfileParser::rewind() noexcept {
  p_ = mark_;
  newlines_ = mark_newlines_;
  line_start_ = mark_line_start_;
  carried_columns_ = mark_carried_columns_;
}

// Drops the bytes before `keep` (the line's characters among them are
// carried) and reads more.
void ProfileParser::refill_from(const char* keep) {
  carried_columns_ += count_characters(line_start_, keep);
  const std::uint64_t at = window_.offset_of(p_);
  const std::uint64_t kept = window_.offset_of(keep);
  window_.refill(keep);
  p_ = window_.at(at);
  end_ = window_.end();
  line_start_ = window_.at(kept);
}

}  // namespace quarn_package::detail
