/*
 * Ranks what a scan of the rest of the input finds against the fault the parser kept, and words
 * the winner. One cursor drives both the scan and, for input that cannot be read again, the syntax
 * check. Its finish() must come before the scan is asked anything, since the check may stop early.
 */
#include "read_fault.hpp"

#include <cstdio>
#include <optional>

#include "document_scan.hpp"
#include "scan_cursor.hpp"

namespace quarn_package::detail {

namespace {

// Reading a second time, the syntax check needs no large window.
constexpr std::size_t kCheckBlock = std::size_t{64} << 10;

}  // namespace

std::string describe_fault(const ReadFault& fault, ReadWindow& window,
                           const PositionalInput* positional, TextPosition before,
                           std::uint64_t tile_base, std::string_view source) {
  const std::string head = std::string(source) + ": ";
  if (fault.kind == ReadFault::Kind::Empty) return head + "line 1, column 1: the input is empty";

  const TextPosition start = before.then(fault.restart_position);
  DocumentScan scan(start);
  std::optional<SyntaxError> syntax;
  ScanCursor cursor(window, window.at(fault.restart), &scan);
  if (positional == nullptr) syntax = find_syntax_error(cursor, start, fault.state, kFormatDepth);
  cursor.finish();

  if (scan.has_invalid_utf8()) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(scan.invalid_utf8_byte()));
    return head + scan.invalid_utf8_at().describe() + ": invalid UTF-8 (byte " + byte + ")";
  }
  // TopLevelType skips the '}' test because a document such as [1] rightly ends otherwise.
  const bool syntax_first = fault.kind == ReadFault::Kind::Syntax || scan.has_string_fault() ||
                            (fault.kind == ReadFault::Kind::Content && scan.last_solid() != '}');
  if (!syntax_first) return head + fault.place.render(tile_base) + ": " + fault.problem;
  if (positional != nullptr) {
    // The first pass has used up the window, so the check gets a fresh one at the same offset.
    ReadWindow again(positional->from(fault.restart), fault.restart, kCheckBlock);
    ScanCursor check(again, again.begin(), nullptr);
    syntax = find_syntax_error(check, start, fault.state, kFormatDepth);
  }
  if (syntax) return head + syntax->where.describe() + ": " + syntax->problem;
  return head + "top level: malformed JSON";
}

}  // namespace quarn_package::detail
