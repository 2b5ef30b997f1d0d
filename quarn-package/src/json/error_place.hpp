// Places in a profile document, such as tiles[3].samples[17].end_cycle.
// The reader keeps a chain of these on its stack as it descends and turns
// it into text only when something is wrong, so a good file pays nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// A place kept as a value, for a fault that is named after the reader has
// left it. Its keys must outlive it (the format's own key names do); its
// first element index is the tile's, which a reader of a later range of the
// input knows only relative to its first tile.
class PlacePath {
 public:
  PlacePath& member(std::string_view name) noexcept { return push({nullptr, name, 0, false}); }
  PlacePath& element(std::uint64_t index) noexcept { return push({nullptr, {}, index, true}); }

  // Renders the path, adding `tile_base` to the first element index.
  std::string render(std::uint64_t tile_base = 0) const;

 private:
  PlacePath& push(const Place& step) noexcept {
    if (size_ < steps_.size()) steps_[size_++] = step;
    return *this;
  }

  std::array<Place, 10> steps_{};
  std::size_t size_ = 0;
};

}  // namespace quarn_package::detail
