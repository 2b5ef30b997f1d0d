#include "tile_starts.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace quarn_package::detail {
namespace {

// A search looks at least this far, and at most kSearchLimit.
constexpr std::uint64_t kSearchLeast = std::uint64_t{64} << 10;
constexpr std::uint64_t kSearchLimit = std::uint64_t{64} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 20;
// Chunks overlap by this much, so that a tile start across the end of one
// is found whole in it.
constexpr std::size_t kOverlap = 64;
constexpr std::string_view kKey = "\"physical_tile\"";

bool is_space(char c) noexcept {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Returns the first tile start in [from, limit), or limit.
std::uint64_t search(const PositionalInput& input, std::uint64_t from, std::uint64_t limit,
                     std::string& chunk) {
  for (std::uint64_t at = from; at < limit; at += kChunk) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + kOverlap, input.size() - at));
    chunk.resize(wanted);
    const auto source = input.from(at);
    std::size_t size = 0;
    while (size < wanted) {
      const std::size_t count = source->read(chunk.data() + size, wanted - size);
      if (count == 0) break;
      size += count;
    }
    const std::string_view text(chunk.data(), size);
    for (std::size_t found = text.find(kKey); found != std::string_view::npos;
         found = text.find(kKey, found + 1)) {
      std::size_t before = found;
      while (before > 0 && is_space(text[before - 1])) --before;
      if (before == 0 || text[before - 1] != '{') continue;
      const std::uint64_t start = at + before - 1;
      if (start >= from) return std::min(start, limit);
    }
  }
  return limit;
}

}  // namespace

std::vector<std::uint64_t> find_tile_starts(const PositionalInput& input, std::size_t ranges) {
  std::vector<std::uint64_t> starts;
  const std::uint64_t size = input.size();
  std::string chunk;
  for (std::size_t k = 1; k < ranges; ++k) {
    std::uint64_t from = size / ranges * k;
    if (!starts.empty()) from = std::max(from, starts.back() + 1);
    const std::uint64_t limit =
        std::min(size, from + std::clamp(size / ranges, kSearchLeast, kSearchLimit));
    const std::uint64_t start = search(input, from, limit, chunk);
    if (start < limit) starts.push_back(start);
  }
  return starts;
}

}  // namespace quarn_package::detail
