// Places in a profile document, such as tiles[3].samples[17].end_cycle.
// The reader keeps a chain of these on its stack as it descends and turns
// it into text only when something is wrong, so a good file pays nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn_package::detail {

struct Place {
  const Place* parent = nullptr;  // nullptr for the top level
  std::string_view key;           // the member name, when not an element
  std::size_t index = 0;          // the element index, when `is_element`
  bool is_element = false;

  // Returns the place of a member of this object.
  Place member(std::string_view name) const { return Place{this, name, 0, false}; }
  // Returns the place of an element of this array.
  Place element(std::size_t i) const { return Place{this, {}, i, true}; }
};

// Renders the path from the top level, e.g. "tiles[3].samples[17].end_cycle";
// the top level itself is "top level". A key that is not a plain name is
// written as ["key"], escaped.
std::string render_place(const Place& place);

}  // namespace quarn_package::detail
