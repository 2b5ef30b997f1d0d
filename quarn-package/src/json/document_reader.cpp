// The profile parser's document structure: the top-level object with its
// clock rate and tile array, and the tile objects, each read into the batch
// of the range's run; the samples are read by sample_reader.cpp.
#include "parser_pieces.hpp"

namespace quarn_package::detail {

void ProfileParser::read_document(TilesReader& tiles) {
  piece(kInTop, Expect::Document, [&] {
    // Only a window at the end of the input and still at offset 0 is empty input; otherwise a
    // missing brace is left to open.
    if (p_ == end_ && window_.at_end_of_input() && window_.offset_of(p_) == 0) empty_input();
    open('{', Where{At::Top}, "an object");
  });
  unsigned seen = 0;
  bool first = true;
  while (true) {
    const std::size_t k = piece(kInProfile, first ? Expect::KeyOrClose : Expect::Key, [&] {
      // The key count serves as an index no key has, meaning an empty object. A close is accepted
      // only before the first key, so a comma must be followed by another key.
      if (first && close_if('}')) return kReportKeys.size();
      return read_key(kReportKeys, seen, Where{At::Top});
    });
    if (k == kReportKeys.size()) break;
    first = false;
    if (k == 0) {
      clock_hz_ = piece(kInProfile, Expect::Value, [&] {
        return read_unsigned(kMax64, 64, Where{At::Top, 0});
      });
      has_clock_ = true;
    } else {
      piece(kInProfile, Expect::Value, [&] { open('[', Where{At::Top, 1}, "an array"); });
      tiles.read_tiles(*this);
    }
    if (!piece(kInProfile, Expect::AfterValue, [&] { return next_member(); })) break;
  }
  // An empty object also arrives here, with no bit set in seen, so its required keys are still
  // checked.
  require(kReportKeys, seen, Where{At::Top});
  piece(kInTop, Expect::AfterValue, [&] {
    if (p_ != end_) syntax_fault();
  });
}

// Reads tiles until the array closes or a tile starts exactly at offset `stop`. Pass `first` as
// true only when nothing of the array has been read yet, since that alone allows an immediate
// closing bracket.
TilesEnd ProfileParser::read_tiles(bool first, std::uint64_t stop, TileBatch& batch) {
  stop_ = stop;
  const TilesEnd end = batch.fills_columns() ? read_tiles_into(first, batch.columns())
                                             : read_tiles_into(first, batch.records());
  // If the loop already ran past the stop, stop_ is kNoStop by now and the later ranges are not
  // signalled twice.
  if (end == TilesEnd::AfterArray && stop_ != kNoStop) {
    // The array ended before the stop: what follows it is no tile.
    stop_ = kNoStop;
    passed_stop_ = true;
    signals_.stop_ranges_from(range_ + 1);
  }
  return end;
}

template <class Batch>
TilesEnd ProfileParser::read_tiles_into(bool first, Batch& batch) {
  enum class Element { Tile, Stop, Close };
  bool at_first = first;
  while (true) {
    tile_index_ = batch.tile_count();
    const Element element = piece(kInTiles, at_first ? Expect::ValueOrClose : Expect::Value, [&] {
      if (at_first && close_if(']')) return Element::Close;
      const std::uint64_t at = window_.offset_of(p_);
      if (at >= stop_) {
        // Returns before the brace is consumed, so the tile at the stop is left whole for whoever
        // reads on from there.
        if (at == stop_) return Element::Stop;
        // The stop fell inside the tile just read and is no tile start. With a stop of 5000 and
        // tiles at 4200 and 5600, 5600 is past it, so this range drops the stop, reads on and
        // signals the ranges after it.
        stop_ = kNoStop;
        passed_stop_ = true;
        signals_.stop_ranges_from(range_ + 1);
      }
      open('{', Where{At::Tile}, "an object");
      return Element::Tile;
    });
    if (element == Element::Stop) return TilesEnd::AtStop;
    if (element == Element::Close) break;

    batch.open_tile();
    unsigned seen = 0;
    bool first_member = true;
    while (true) {
      const std::size_t k = piece(kInTile, first_member ? Expect::KeyOrClose : Expect::Key, [&] {
        if (first_member && close_if('}')) return kTileKeys.size();
        return read_key(kTileKeys, seen, Where{At::Tile});
      });
      if (k == kTileKeys.size()) break;
      first_member = false;
      if (k == 0) {
        batch.set_physical_tile(static_cast<std::uint32_t>(piece(kInTile, Expect::Value, [&] {
          return read_unsigned(kMax32, 32, Where{At::Tile, 0});
        })));
      } else {
        piece(kInTile, Expect::Value, [&] { open('[', Where{At::Tile, 1}, "an array"); });
        read_samples(batch);
      }
      if (!piece(kInTile, Expect::AfterValue, [&] { return next_member(); })) break;
    }
    // Checked before close_tile, once the members are all read, so an empty tile object is caught
    // here too.
    require(kTileKeys, seen, Where{At::Tile});
    batch.close_tile();
    if (!piece(kInTiles, Expect::AfterValue, [&] { return next_element(); })) break;
    // After a comma another tile must follow, so a closing bracket is no longer accepted.
    at_first = false;
  }
  return TilesEnd::AfterArray;
}

}  // namespace quarn_package::detail
