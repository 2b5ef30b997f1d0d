/*
 * Turns a chain of places, linked from the innermost outwards, into the path text for a message.
 */
#include "error_place.hpp"

#include <vector>

#include "json_escape.hpp"

namespace quarn_package::detail {
namespace {

bool is_plain_name(std::string_view key) {
  // An empty key counts as not plain, so it is shown in brackets instead of vanishing from the
  // path.
  if (key.empty()) return false;
  for (char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string render_place(const Place& place) {
  std::vector<const Place*> chain;
  // The root has no parent and is left out, so an empty chain means the top level.
  for (const Place* p = &place; p->parent != nullptr; p = p->parent) chain.push_back(p);
  if (chain.empty()) return "top level";
  std::string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Place& step = **it;
    if (step.is_element) {
      text += '[' + std::to_string(step.index) + ']';
    } else if (is_plain_name(step.key)) {
      // No dot at the start: tiles, 3, samples gives tiles[3].samples.
      if (!text.empty()) text += '.';
      text += step.key;
    } else {
      text += '[' + quote_for_message(step.key) + ']';
    }
  }
  return text;
}

}  // namespace quarn_package::detail
