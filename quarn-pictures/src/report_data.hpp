// The figures the HTML report draws beyond the query report itself: a duration
// histogram per group row and the binned timeline of the tiles. Both come from
// readings of the profile with the query engine's own walk: the
// first fills the histograms and finds the latest end, which sets the bins;
// the second bins the tiles. Each reading takes the profile a run of tiles at
// a time, and the readings of consecutive runs merge in order, so a profile
// never needs to be held whole.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/matches.hpp"
#include "quarn_profile/query.hpp"
#include "timeline_bins.hpp"

namespace quarn_pictures::detail {

struct ReportData {
  // Per group row of the answer, in its order: kHistogramBins sample counts.
  std::vector<std::vector<std::uint64_t>> histograms;
  std::uint64_t end_cycles = 0;  // latest end of a matching sample on the tile timelines
  BinGrid grid;
  std::vector<TileBins> tiles;  // tiles with a matching sample, by physical tile
};

// The answer's group rows by name, and the walk that the readings of one
// report share: the engine's own, with the query's filter prepared once.
class ReportRows {
 public:
  // Returned for a group whose row was cut by the query's limit.
  static constexpr std::uint32_t kNoRow = UINT32_MAX;

  ReportRows(const quarn_profile::Query& question, const quarn_profile::QueryReport& answer);
  ReportRows(const ReportRows&) = delete;
  ReportRows& operator=(const ReportRows&) = delete;

  std::size_t row_count() const { return row_count_; }

  // Calls on_match(match, row) for every matching sample of `tiles`, in the
  // engine's order, with the row of the sample's group or kNoRow. Each
  // group's row is looked up once per call, by its name.
  // `tiles` is a run of records or of columns.
  template <typename Tiles, typename Visit>
  void visit(const Tiles& tiles, Visit&& on_match) const {
    quarn_profile::MatchWalk walk(question_, quarn_profile::MatchWalk::Groups::Find);
    std::vector<std::uint32_t> group_rows;  // by group number
    walk.visit(tiles, [&](std::span<const quarn_profile::Match> matches) {
      for (const quarn_profile::Match& match : matches) {
        if (match.group == group_rows.size())
          group_rows.push_back(row_named(walk.group_name(match.group)));
        on_match(match, group_rows[match.group]);
      }
    });
  }

 private:
  std::uint32_t row_named(const std::string& name) const;

  quarn_profile::Query question_;
  std::size_t row_count_ = 0;
  std::unordered_map<std::string, std::uint32_t> rows_;
};

// The first reading of a run of tiles: histograms, the latest end, and how
// many tiles have a matching sample.
class HistogramReading {
 public:
  explicit HistogramReading(const ReportRows& rows);
  void add(std::span<const quarn_package::TileProfile> tiles);
  void add(const quarn_package::ProfileColumns& tiles);
  // Takes in the first reading of the tiles right after this one's.
  void merge(HistogramReading&& later);

  // Returns the bins for the whole profile, once every run is merged in.
  BinGrid choose_grid(std::uint32_t target_bins, std::uint64_t max_cells) const;

 private:
  friend ReportData assemble_report_data(HistogramReading&&, class TimelineBinsReading&&);
  template <typename Tiles>
  void read(const Tiles& tiles);
  const ReportRows* rows_;
  std::vector<std::vector<std::uint64_t>> histograms_;
  std::uint64_t end_cycles_ = 0;
  std::uint64_t tiles_with_matches_ = 0;
};

// The second reading of a run of tiles: the bins of every tile with a match,
// in profile order.
class TimelineBinsReading {
 public:
  TimelineBinsReading(const ReportRows& rows, BinGrid grid);
  BinGrid grid() const { return grid_; }
  void add(std::span<const quarn_package::TileProfile> tiles);
  void add(const quarn_package::ProfileColumns& tiles);
  // Takes in the second reading of the tiles right after this one's.
  void merge(TimelineBinsReading&& later);

 private:
  friend ReportData assemble_report_data(HistogramReading&&, TimelineBinsReading&&);
  template <typename Tiles>
  void read(const Tiles& tiles);
  const ReportRows* rows_;
  BinGrid grid_;
  std::vector<TileBins> tiles_;
};

// Puts the readings of the whole profile together; the tiles are ordered by
// physical number, tiles of the same number in profile order.
ReportData assemble_report_data(HistogramReading&& first, TimelineBinsReading&& second);

// Reads a profile in memory twice.
ReportData collect_report_data(const quarn_package::ProfileReport& report,
                               const quarn_profile::Query& question,
                               const quarn_profile::QueryReport& answer,
                               std::uint32_t target_bins = 2000,
                               std::uint64_t max_cells = 3'000'000);

}  // namespace quarn_pictures::detail
