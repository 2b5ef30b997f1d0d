// The balance against a literal model of its rules: a table of hand-made cases with their
// figures, and random profiles and questions answered through records, columns and tallies
// over random splits of the tiles (merged in any order, moved through their bytes).
#include "quarn_balance/balance.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/random_profile.hpp"

namespace {

using quarn_balance::BalanceOrder;
using quarn_balance::BalanceQuestion;
using quarn_balance::BalanceReport;
using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::ProfileStepKind;
using quarn_package::TileProfile;
using quarn_profile::Query;

// Checks the balance against a slow second implementation that keeps every matching sample and
// applies the rules directly. Hand-made cases pin the figures themselves, so that the model and
// the real code cannot agree on a wrong answer there unnoticed. Random cases then compare the
// model with the record form, the column form and tallies that were split, turned into bytes and
// merged. The last test covers the refusals: unequal questions, unequal holders and damaged bytes.
__extension__ using Wide = unsigned __int128;

// Builds a sample from the fields that the cases vary. Start and end are raw 32-bit counter
// values, so an end below the start means a wrap.
CycleSample step(std::uint32_t phase, std::uint32_t start, std::uint32_t end,
                 std::string kernel = "k", std::uint32_t epoch = 0,
                 ProfileStepKind kind = ProfileStepKind::Compute) {
  return CycleSample{
      .step = {.phase = phase, .epoch = epoch, .operation = "op", .kind = kind, .kernel = kernel},
      .start_cycle = start,
      .end_cycle = end};
}

// Both filters must admit the tile, and an empty filter admits every tile. Ranges include both
// ends: 0 to 1 and 7 to 8 admit tiles 0 and 1 of the tiles 0, 1 and 2.
bool admits_tile(const Query& query, std::uint32_t tile) {
  if (!query.tiles.empty() && !query.tiles.contains(tile)) return false;
  if (query.tile_ranges.empty()) return true;
  return std::any_of(query.tile_ranges.begin(), query.tile_ranges.end(),
                     [&](const quarn_profile::NumberRange& range) {
                       return range.first <= tile && tile <= range.last;
                     });
}

// The rules as written, over records, one sample at a time.
BalanceReport model_balance(const ProfileReport& report, const BalanceQuestion& question) {
  const Query& query = question.query;
  BalanceReport answer;
  // The totals are borrowed from the plain query, so they are compared with another library's
  // figures and not modelled here. Its groups and samples are dropped because the balance fills in
  // neither.
  answer.totals = quarn_profile::query(report, query);
  answer.totals.groups.clear();
  answer.totals.samples.clear();

  // One matching sample with its group. It has to be kept until all tiles are read, since only
  // then is the occurrence's holder known.
  struct Held {
    std::uint32_t tile;
    std::string name;
    std::map<std::string, std::string> dimensions;
    std::uint32_t cycles;
  };
  // A set, so a tile listed twice in the report counts once.
  std::set<std::uint32_t> tiles;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::map<std::uint32_t, std::uint64_t>> busy;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Held>> matches;
  for (const TileProfile& tile : report.tiles) {
    // Done before the check for samples, so an admitted tile that ran nothing still counts as
    // waiting.
    if (admits_tile(query, tile.physical_tile)) tiles.insert(tile.physical_tile);
    if (tile.samples.empty()) continue;
    const std::uint32_t base = tile.samples.front().start_cycle;
    for (const CycleSample& sample : tile.samples) {
      // The 32-bit subtraction absorbs a counter wrap: a start of 0xfffffff0 and an end of 0x10
      // give 0x20, which is 32 cycles.
      std::uint64_t offset = static_cast<std::uint32_t>(sample.start_cycle - base);
      std::uint32_t cycles = sample.end_cycle - sample.start_cycle;
      // The match is decided on the full sample; clipping comes after it and changes only the
      // cycles counted.
      if (!quarn_profile::matches_query(query, tile.physical_tile, sample, offset, cycles)) {
        continue;
      }
      // Samples of 0 cycles are left as they are, since there is nothing to trim.
      if (query.clip && (query.window_from || query.window_to) && cycles > 0) {
        // With a window of 5 to 15, a sample from 0 to 30 keeps 10 cycles and one from 0 to 10
        // keeps 5. An open side of the window leaves that side of the sample alone.
        const std::uint64_t start = std::max(offset, query.window_from.value_or(0));
        const std::uint64_t end =
            std::min<std::uint64_t>(offset + cycles, query.window_to.value_or(UINT64_MAX));
        offset = start;
        cycles = static_cast<std::uint32_t>(end - start);
      }
      const std::pair occurrence{sample.step.phase, sample.step.epoch};
      // Adding even 0 cycles creates the tile's entry, so a tile with only zero-cycle samples
      // counts among the busy tiles and can be the holder.
      busy[occurrence][tile.physical_tile] += cycles;
      auto key = quarn_profile::group_key(query.group_by, tile.physical_tile, sample,
                                          query.group_metadata);
      matches[occurrence].push_back({tile.physical_tile, key.name, key.dimensions, cycles});
    }
  }
  const std::uint64_t count = tiles.size();
  answer.run.tiles = count;
  answer.run.occurrences = busy.size();
  std::map<std::uint32_t, quarn_balance::BalanceHolder> holders;
  std::map<std::string, quarn_balance::CriticalGroup> groups;
  // The map runs by phase, then epoch, which is the order that ties must keep later.
  for (const auto& [occurrence, cells] : busy) {
    quarn_balance::OccurrenceBalance row{.phase = occurrence.first, .epoch = occurrence.second};
    row.busy_tiles = cells.size();
    for (const auto& [tile, cycles] : cells) row.work_cycles += cycles;
    for (const auto& [tile, cycles] : cells) row.held_cycles = std::max(row.held_cycles, cycles);
    // Tiles come in ascending order, so stopping at the first one that reaches the maximum gives a
    // tie to the smallest tile.
    for (const auto& [tile, cycles] : cells) {
      if (cycles == row.held_cycles) {
        row.holder = tile;
        break;
      }
    }
    row.mean_cycles = static_cast<double>(row.work_cycles) / static_cast<double>(count);
    const Wide product = Wide{count} * row.held_cycles;
    row.balance =
        product == 0 ? 0.0 : static_cast<double>(row.work_cycles) / static_cast<double>(product);
    // Cannot go below zero: each busy tile has at most the held cycles, and there are no more busy
    // tiles than admitted ones.
    const Wide idle = product - row.work_cycles;
    row.idle_cycles = idle > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(idle);
    answer.run.held_cycles += row.held_cycles;
    answer.run.work_cycles += row.work_cycles;
    // The sum is made in 128 bits and then capped, which matches the saturating addition of the
    // real code.
    answer.run.idle_cycles = static_cast<std::uint64_t>(
        std::min<Wide>(Wide{answer.run.idle_cycles} + row.idle_cycles, UINT64_MAX));
    auto& holder = holders[row.holder];
    holder.physical_tile = row.holder;
    ++holder.held_count;
    holder.held_cycles += row.held_cycles;
    // Only the holder's samples are critical; what the other tiles ran in this occurrence is
    // passed over.
    for (const Held& held : matches.at(occurrence)) {
      if (held.tile != row.holder) continue;
      auto& group = groups[held.name];
      group.name = held.name;
      group.dimensions = held.dimensions;
      group.critical_cycles += held.cycles;
      ++group.critical_samples;
    }
    answer.occurrences.push_back(row);
  }
  // The run's balance is formed from the summed cycles and not by averaging the occurrences'
  // balances.
  const Wide product = Wide{count} * answer.run.held_cycles;
  answer.run.balance =
      product == 0 ? 0.0
                   : static_cast<double>(answer.run.work_cycles) / static_cast<double>(product);
  // Sorting by the key alone keeps the map's phase-then-epoch order for ties.
  const auto key = [&](const quarn_balance::OccurrenceBalance& row) {
    switch (question.order) {
      case BalanceOrder::Idle:
        return -static_cast<double>(row.idle_cycles);
      case BalanceOrder::Held:
        return -static_cast<double>(row.held_cycles);
      case BalanceOrder::Balance:
        return row.balance;
      case BalanceOrder::Phase:
        break;
    }
    return 0.0;
  };
  std::stable_sort(answer.occurrences.begin(), answer.occurrences.end(),
                   [&](const auto& left, const auto& right) {
                     // Compared as integers, because a double cannot tell apart all whole numbers
                     // above 2^53 and could create false ties.
                     if (question.order == BalanceOrder::Idle) {
                       return left.idle_cycles > right.idle_cycles;
                     }
                     if (question.order == BalanceOrder::Held) {
                       return left.held_cycles > right.held_cycles;
                     }
                     // For the phase order every key is 0.0, so the stable sort leaves the map's
                     // order untouched.
                     return key(left) < key(right);
                   });
  // Reversed after sorting, so tied occurrences are reversed as well.
  if (query.reverse) std::reverse(answer.occurrences.begin(), answer.occurrences.end());
  // Ascending tile numbers go in, and the stable sort keeps them for equal held cycles. The groups
  // below keep their name order in the same way.
  for (const auto& [tile, holder] : holders) answer.holders.push_back(holder);
  std::stable_sort(
      answer.holders.begin(), answer.holders.end(),
      [](const auto& left, const auto& right) { return left.held_cycles > right.held_cycles; });
  for (auto& [name, group] : groups) {
    group.share = answer.run.held_cycles == 0 ? 0.0
                                              : static_cast<double>(group.critical_cycles) /
                                                    static_cast<double>(answer.run.held_cycles);
    answer.groups.push_back(group);
  }
  std::stable_sort(answer.groups.begin(), answer.groups.end(),
                   [](const auto& left, const auto& right) {
                     return left.critical_cycles > right.critical_cycles;
                   });
  // Cut last, when the lists are in their final order and the run's figures and the shares are
  // already fixed.
  if (query.limit) {
    const auto limit = static_cast<std::size_t>(*query.limit);
    if (answer.occurrences.size() > limit) answer.occurrences.resize(limit);
    if (answer.holders.size() > limit) answer.holders.resize(limit);
    if (answer.groups.size() > limit) answer.groups.resize(limit);
  }
  return answer;
}

// The answer from tallies over the runs that `cuts` splits the tiles into, each run's tally
// moved through its bytes, merged in an order drawn from `source`.
BalanceReport split_balance(const ProfileReport& report, const BalanceQuestion& question,
                            const std::vector<std::size_t>& cuts,
                            quarn_model::SeededSource& source) {
  // The cuts are positions in ascending order, none beyond the number of tiles; subspan needs
  // this.
  const std::span<const TileProfile> tiles(report.tiles);
  std::vector<std::span<const TileProfile>> runs;
  std::size_t begin = 0;
  for (const std::size_t end : cuts) {
    // A cut at 0 gives an empty run, so tallies that saw no tile are merged too.
    runs.push_back(tiles.subspan(begin, end - begin));
    begin = end;
  }
  // The rest of the tiles, which is every tile when there are no cuts and none when the last cut
  // is at the end.
  runs.push_back(tiles.subspan(begin));
  std::vector<std::size_t> order(runs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Shuffles the runs from the back, swapping each place with a drawn one. The merged result must
  // not depend on this order.
  for (std::size_t index = order.size(); index > 1; --index) {
    std::swap(order[index - 1], order[source.below(index)]);
  }

  quarn_balance::BusyTally busy(question.query, report.clock_hz);
  for (const std::size_t run : order) {
    quarn_balance::BusyTally part(question.query, report.clock_hz);
    // Each run is read as records or as columns at random, so tallies from both forms are merged
    // with each other.
    if (source.below(2) == 0) {
      part.add(runs[run]);
    } else {
      part.add(quarn_package::to_columns(runs[run], report.clock_hz));
    }
    // Every part goes through its bytes before the merge, so anything that the bytes failed to
    // carry would show in the answer.
    busy.merge(quarn_balance::BusyTally::from_bytes(question.query, part.to_bytes()));
  }
  // The second round starts only when all busy parts are merged. A tile that is busiest within its
  // own run may not hold the occurrence over the whole profile.
  quarn_balance::CriticalTally critical(question.query, busy.holders());
  for (const std::size_t run : order) {
    // Each part is given the merged holders and not those of its own run, because critical tallies
    // with different holders refuse to merge.
    quarn_balance::CriticalTally part(question.query, busy.holders());
    part.add(runs[run]);
    critical.merge(quarn_balance::CriticalTally::from_bytes(question.query, part.to_bytes()));
  }
  return quarn_balance::finish_balance(question, busy, critical);
}

TEST_CASE("a table of cases gives the figures the rules say") {
  struct Case {
    const char* what;
    ProfileReport report;
    Query query;
    quarn_balance::RunBalance run;
    std::vector<quarn_balance::OccurrenceBalance> occurrences;
  };
  // Moves the samples in, so each case can list its tiles in place.
  const auto tile = [](std::uint32_t number, std::vector<CycleSample> samples) {
    return TileProfile{.physical_tile = number, .samples = std::move(samples)};
  };
  // Tiles 0, 1 and 2 busy for 10, 30 and 20 cycles in phase 1.
  const std::vector<TileProfile> three = {tile(0, {step(1, 0, 10)}), tile(1, {step(1, 0, 30)}),
                                          tile(2, {step(1, 5, 25)})};
  // Starts from the three tiles above and appends the case's own, so that a case shows only what
  // differs.
  const auto with = [&](std::vector<TileProfile> more) {
    ProfileReport report{.clock_hz = 1000, .tiles = three};
    for (TileProfile& extra : more) report.tiles.push_back(std::move(extra));
    return report;
  };
  // The run's figures read: tiles, occurrences, held, work and idle cycles, balance. An occurrence
  // reads: phase, epoch, busy tiles, held cycles, holder, work, mean, balance, idle. In the first
  // case tile 1 holds for 30 cycles, the work is 10 + 30 + 20 = 60, and 3 x 30 - 60 = 30 cycles
  // are idle.
  const std::vector<Case> cases = {
      {"one tile holds the phase",
       with({}),
       {},
       {3, 1, 30, 60, 30, 60.0 / 90.0},
       {{1, 0, 3, 30, 1, 60, 20.0, 60.0 / 90.0, 30}}},
      {"a tie goes to the smallest tile",
       with({tile(5, {step(1, 0, 30)})}),
       {},
       {4, 1, 30, 90, 30, 90.0 / 120.0},
       {{1, 0, 4, 30, 1, 90, 22.5, 90.0 / 120.0, 30}}},
      {"a tile without samples waits",
       with({tile(9, {})}),
       {},
       {4, 1, 30, 60, 60, 0.5},
       {{1, 0, 3, 30, 1, 60, 15.0, 0.5, 60}}},
      {"a tile that matches nothing waits",
       with({tile(9, {step(2, 0, 5)})}),
       Query{.phases = {1}},
       {4, 1, 30, 60, 60, 0.5},
       {{1, 0, 3, 30, 1, 60, 15.0, 0.5, 60}}},
      {"the tile filter sets the tiles",
       with({}),
       Query{.tile_ranges = {{.first = 0, .last = 1}, {.first = 7, .last = 8}}},
       {2, 1, 30, 40, 20, 40.0 / 60.0},
       {{1, 0, 2, 30, 1, 40, 20.0, 40.0 / 60.0, 20}}},
      {"the kind filter",
       with({tile(3, {step(1, 0, 90, "x", 0, ProfileStepKind::Exchange)})}),
       Query{.kind = quarn_profile::StepKind::Compute},
       {4, 1, 30, 60, 60, 0.5},
       {{1, 0, 3, 30, 1, 60, 15.0, 0.5, 60}}},
      {"only zero-cycle samples: held 0 by the smallest tile that ran one",
       ProfileReport{.tiles = {tile(4, {step(3, 7, 7)}), tile(2, {step(3, 9, 9)}), tile(1, {})}},
       {},
       {3, 1, 0, 0, 0, 0.0},
       {{3, 0, 2, 0, 2, 0, 0.0, 0.0, 0}}},
      {"a wrap inside an occurrence",
       ProfileReport{.tiles = {tile(0, {step(1, 0xfffffff0U, 0x10)}), tile(1, {step(1, 0, 8)})}},
       {},
       {2, 1, 32, 40, 24, 40.0 / 64.0},
       {{1, 0, 2, 32, 0, 40, 20.0, 40.0 / 64.0, 24}}},
      {"clipped to the window",
       with({}),
       Query{.window_from = 5, .window_to = 15, .clip = true},
       {3, 1, 10, 25, 5, 25.0 / 30.0},
       {{1, 0, 3, 10, 1, 25, 25.0 / 3.0, 25.0 / 30.0, 5}}},
      {"two epochs of one phase",
       ProfileReport{.tiles = {tile(0, {step(1, 0, 10), step(1, 10, 40, "k", 1)}),
                               tile(1, {step(1, 0, 20), step(1, 20, 30, "k", 1)})}},
       {},
       {2, 2, 50, 70, 30, 70.0 / 100.0},
       {{1, 1, 2, 30, 0, 40, 20.0, 40.0 / 60.0, 20}, {1, 0, 2, 20, 1, 30, 15.0, 0.75, 10}}},
      {"one tile listed twice adds up",
       ProfileReport{.tiles = {tile(0, {step(1, 0, 10)}), tile(1, {step(1, 0, 15)}),
                               tile(0, {step(1, 0, 10)})}},
       {},
       {2, 1, 20, 35, 5, 35.0 / 40.0},
       {{1, 0, 2, 20, 0, 35, 17.5, 35.0 / 40.0, 5}}},
  };
  for (const Case& item : cases) {
    // Names the case in a failure's output, since all cases share the same checks.
    INFO(item.what);
    const BalanceQuestion question{.query = item.query};
    const BalanceReport answer = quarn_balance::balance(item.report, question);
    // The written figures are checked first; the next checks then compare the whole answer with
    // the model and with the column form.
    CHECK(answer.run == item.run);
    CHECK(answer.occurrences == item.occurrences);
    CHECK(answer == model_balance(item.report, question));
    CHECK(answer == quarn_balance::balance(quarn_package::to_columns(item.report), question));
  }
}

TEST_CASE("the holders' samples make the critical groups, shares of the held cycles") {
  // Phase 1: tile 1 holds with kernels a (20) and b (10); phase 2: tile 0 holds with a (40).
  const ProfileReport report{
      .clock_hz = 1,
      .tiles = {{.physical_tile = 0, .samples = {step(1, 0, 5, "b"), step(2, 5, 45, "a")}},
                {.physical_tile = 1,
                 .samples = {step(1, 0, 20, "a"), step(1, 20, 30, "b"), step(2, 30, 31, "b")}}}};
  const BalanceReport answer = quarn_balance::balance(report, {});
  REQUIRE(answer.groups.size() == 2);
  CHECK(answer.groups[0].name == "a");
  // Group a gathers 20 cycles from phase 1 and 40 from phase 2, although different tiles held
  // them.
  CHECK(answer.groups[0].critical_cycles == 60);
  CHECK(answer.groups[0].critical_samples == 2);
  // The held cycles are 30 + 40 = 70, so b's 10 cycles make up the rest.
  CHECK(answer.groups[0].share == 60.0 / 70.0);
  CHECK(answer.groups[1].critical_cycles == 10);
  // Each holder reads: tile, occurrences held, held cycles. Tile 0 leads with 40.
  CHECK(answer.holders == std::vector<quarn_balance::BalanceHolder>{{0, 1, 40}, {1, 1, 30}});
  CHECK(answer == model_balance(report, {}));
}

TEST_CASE(
    "random profiles and questions: records, columns and split tallies agree with the model") {
  // The test runs once for each seed, and a seed drives every draw, so a failing round can be
  // repeated.
  quarn_model::SeededSource source(GENERATE(1U, 2U, 3U, 4U));
  for (int round = 0; round < 300; ++round) {
    const ProfileReport report = quarn_model::random_report(source, 7, 8);
    BalanceQuestion question{.query = quarn_model::random_query(source),
                             .order = static_cast<BalanceOrder>(source.below(4))};
    // Some rounds group by a metadata name, the grouping that needs a second setting beside
    // group_by.
    if (source.below(6) == 0) {
      question.query.group_by = quarn_profile::GroupBy::Metadata;
      question.query.group_metadata = "block";
    }
    // Limits run from 0 to 3, so empty lists and cuts through tied rows both occur.
    if (source.below(4) == 0) question.query.limit = source.below(4);
    question.query.reverse = source.below(3) == 0;
    INFO("round " << round);
    const BalanceReport expected = model_balance(report, question);
    CHECK(quarn_balance::balance(report, question) == expected);
    CHECK(quarn_balance::balance(quarn_package::to_columns(report), question) == expected);
    std::vector<std::size_t> cuts;
    // Both ends are allowed as cuts, which lets the first and the last run be empty.
    for (std::size_t cut = 0; cut <= report.tiles.size(); ++cut) {
      if (source.below(3) == 0) cuts.push_back(cut);
    }
    CHECK(split_balance(report, question, cuts, source) == expected);
  }
}

TEST_CASE("tallies refuse other questions and damaged bytes") {
  // The two tallies differ only in their query's kernel filter; the clock is the same, so the
  // refusal must come from the question.
  quarn_balance::BusyTally first(Query{}, 1);
  quarn_balance::BusyTally other(Query{.kernel = "x"}, 1);
  CHECK_THROWS_AS(first.merge(std::move(other)), std::invalid_argument);
  first.add(std::vector<TileProfile>{{.physical_tile = 3, .samples = {step(1, 0, 4)}}});
  const std::string bytes = first.to_bytes();
  // Writing what was read must give the same bytes, so reading loses nothing that is written.
  CHECK(quarn_balance::BusyTally::from_bytes(Query{}, bytes).to_bytes() == bytes);
  // Every shorter prefix, from no bytes to all but the last, must be refused and not read as a
  // smaller tally.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    CHECK_THROWS_AS(quarn_balance::BusyTally::from_bytes(Query{}, bytes.substr(0, size)),
                    std::invalid_argument);
  }
  // A complete tally followed by one more byte is refused too.
  CHECK_THROWS_AS(quarn_balance::BusyTally::from_bytes(Query{}, bytes + "x"),
                  std::invalid_argument);
  // Here the questions are equal and only the holders differ: one occurrence against none.
  quarn_balance::CriticalTally critical(Query{}, first.holders());
  quarn_balance::CriticalTally differs(Query{}, {});
  CHECK_THROWS_AS(critical.merge(std::move(differs)), std::invalid_argument);
}

}  // namespace
