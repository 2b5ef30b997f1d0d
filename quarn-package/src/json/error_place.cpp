/*
 * Turns a chain of places into the text that an error message shows. render_place() follows the
 * parent links outward and then writes the steps from the outermost in; PlacePath::render() first
 * builds such links over its stored steps.
 */
#include "error_place.hpp"

#include <vector>

#include "json_escape.hpp"

namespace quarn_package::detail {
namespace {

bool is_plain_name(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

std::string render_place(const Place& place) {
  std::vector<const Place*> chain;
  // The root, which has no parent, adds no step, so the root alone leaves the chain empty.
  for (const Place* p = &place; p->parent != nullptr; p = p->parent) chain.push_back(p);
  if (chain.empty()) return "top level";
  std::string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Place& step = **it;
    if (step.is_element) {
      text += '[' + std::to_string(step.index) + ']';
    } else if (is_plain_name(step.key)) {
      if (!text.empty()) text += '.';
      text += step.key;
    } else {
      text += '[' + quote_for_message(step.key) + ']';
    }
  }
  return text;
}

std::string PlacePath::render(std::uint64_t tile_base) const {
  const Place top;
  std::array<Place, 10> chain = steps_;
  bool tile_seen = false;
  for (std::size_t i = 0; i < size_; ++i) {
    // The links point into this local copy, because pointers kept in the object would go stale
    // when it is copied.
    chain[i].parent = i == 0 ? &top : &chain[i - 1];
    if (chain[i].is_element && !tile_seen) {
      chain[i].index += tile_base;
      tile_seen = true;
    }
  }
  return size_ == 0 ? render_place(top) : render_place(chain[size_ - 1]);
}

}  // namespace quarn_package::detail
