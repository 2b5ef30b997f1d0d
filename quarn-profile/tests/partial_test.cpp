// Partial queries: over any split of a report's tiles into consecutive runs,
// partials built by any number of add calls, passed through their encoding or
// not, and merged in order under any bracketing, finish with query's answer.
#include "quarn_profile/partial.hpp"

#include <algorithm>
#include <catch2/catch.hpp>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "model/random_profile.hpp"
#include "partial_state.hpp"
#include "quarn_profile/query.hpp"

namespace {

using quarn_model::SeededSource;
using quarn_profile::PartialQuery;
using quarn_profile::Query;
using Tiles = std::span<const quarn_package::TileProfile>;

// Returns cut points that split [0, size) into `runs` consecutive runs, empty ones included.
std::vector<std::size_t> random_cuts(SeededSource& source, std::size_t size, std::size_t runs) {
  // The draws fall between a fixed 0 and a fixed size, so a positive `runs` yields runs + 1 cuts.
  // Size 5 in 3 runs with draws 4 and 2 gives 0, 2, 4, 5, that is runs of 2, 2 and 1 tiles.
  std::vector<std::size_t> cuts{0};
  // The bound is size + 1 because a cut at size itself is allowed. Equal draws, and draws of 0 or
  // size, are what make the empty runs.
  for (std::size_t run = 1; run < runs; ++run) cuts.push_back(source.below(size + 1));
  // Callers subtract neighbouring cuts as unsigned sizes, so an unsorted pair would wrap to a huge
  // length.
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(size);
  return cuts;
}

// A partial over `tiles`, fed by a random number of add calls and, at random,
// passed through its encoding between them.
PartialQuery random_partial(SeededSource& source, Tiles tiles, const Query& question,
                            std::uint64_t clock_hz) {
  PartialQuery partial(question, clock_hz);
  // One to three add calls; some may receive an empty span, which must leave the answer unchanged.
  const std::vector<std::size_t> cuts = random_cuts(source, tiles.size(), 1 + source.below(3));
  for (std::size_t run = 0; run + 1 < cuts.size(); ++run) {
    partial.add(tiles.subspan(cuts[run], cuts[run + 1] - cuts[run]));
    // This can happen between two adds, so a decoded partial has to accept further tiles just like
    // one that was never encoded.
    if (source.below(3) == 0) partial = PartialQuery::from_bytes(partial.to_bytes());
  }
  return partial;
}

// Splits the report into runs, builds a partial of each, and merges adjacent
// partials in a random order until one is left.
PartialQuery split_and_merge(SeededSource& source, const quarn_package::ProfileReport& report,
                             const Query& question) {
  const Tiles tiles(report.tiles);
  // At least one run is requested even for a report without tiles, so `partials` is never empty
  // and front() below is valid.
  const std::vector<std::size_t> cuts = random_cuts(source, tiles.size(), 1 + source.below(5));
  std::vector<PartialQuery> partials;
  for (std::size_t run = 0; run + 1 < cuts.size(); ++run) {
    partials.push_back(random_partial(source, tiles.subspan(cuts[run], cuts[run + 1] - cuts[run]),
                                      question, report.clock_hz));
  }
  while (partials.size() > 1) {
    // Only neighbours are merged, the later into the earlier, which keeps the tiles in report
    // order whatever the bracketing. With three partials left is 0 or 1: 0 gives (a b) c and 1
    // gives a (b c).
    const std::size_t left = source.below(partials.size() - 1);
    if (source.below(4) == 0) {
      partials[left + 1] = PartialQuery::from_bytes(partials[left + 1].to_bytes());
    }
    partials[left].merge(std::move(partials[left + 1]));
    // The merged partial has been moved from, so it must leave the vector before the next draw
    // could pick it.
    partials.erase(partials.begin() + static_cast<std::ptrdiff_t>(left) + 1);
  }
  // front() is a reference into the vector, not a local variable, so without std::move the return
  // would copy the partial.
  return std::move(partials.front());
}

TEST_CASE("partials over any split, merged in any bracketing, give query's answer") {
  int listed_some = 0;
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    SeededSource source(seed);
    // Up to nine tiles against at most five runs gives both runs of several tiles and empty ones.
    const quarn_package::ProfileReport report = quarn_model::random_report(source, 9, 8);
    for (int round = 0; round < 3; ++round) {
      const Query question = quarn_model::random_query(source);
      const quarn_profile::QueryReport expected = quarn_profile::query(report, question);
      const PartialQuery merged = split_and_merge(source, report, question);
      INFO("seed " << seed << ", query " << round);
      REQUIRE(quarn_model::first_difference(expected, merged.finish()) == "");
      // finish() leaves the partial as it was, and so does encoding it.
      REQUIRE(quarn_model::first_difference(expected, merged.finish()) == "");
      // Encoding is checked on the final merged partial here, whereas split_and_merge only encodes
      // some of the partials on the way.
      REQUIRE(quarn_model::first_difference(
                  expected, PartialQuery::from_bytes(merged.to_bytes()).finish()) == "");
      if (!expected.samples.empty()) ++listed_some;
    }
  }
  // Many random queries ask for no listing. This count, out of 4500 queries, makes sure that
  // merged listings are really compared and not just empty ones.
  CHECK(listed_some > 500);
}

TEST_CASE("partials over long names and a program per tile give query's answer") {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    SeededSource source(seed);
    const quarn_package::ProfileReport report = quarn_model::random_long_name_report(
        source, 1 + source.below(8), 1 + source.below(30), source.below(40));
    for (const auto group_by :
         {quarn_profile::GroupBy::Kernel, quarn_profile::GroupBy::Operation}) {
      Query question = quarn_model::random_query(source);
      // The random query may group by anything; the long names only become group keys when
      // grouping by kernel or operation.
      question.group_by = group_by;
      const quarn_profile::QueryReport expected = quarn_profile::query(report, question);
      INFO("seed " << seed);
      REQUIRE(quarn_model::first_difference(
                  expected, split_and_merge(source, report, question).finish()) == "");
    }
  }
}

TEST_CASE("partials of groups of many thousand diverse durations merge exactly") {
  // Large groups keep their durations as lists rather than counts; merging
  // takes over the later partial's lists, and past 2^15 values the
  // percentiles are found by counting digits.
  SeededSource source(91);
  quarn_package::ProfileReport report{.clock_hz = 1'330'000'000};
  std::uint64_t samples = 0;
  // A tile holds 0 to 30000 samples, so this takes at least four tiles and leaves something to
  // split and merge.
  while (samples < 120'000) {
    report.tiles.push_back(quarn_model::detail::random_tile(source, 30'000));
    samples += report.tiles.back().samples.size();
  }
  using quarn_profile::GroupBy;
  // The generator produces two step kinds, so grouping by kind puts at least 60000 of the 120000
  // samples in one group, well past 2^15 = 32768. The listing limits of 1000 and 3 exercise
  // merging long and short listings.
  const std::vector<Query> questions{
      {.group_by = GroupBy::Kind, .sample_limit = 1000},
      {.group_by = GroupBy::Kernel},
      {.group_by = GroupBy::Tile, .sort_by = quarn_profile::SortBy::Samples},
      {.group_by = GroupBy::Phase, .limit = 4, .sample_limit = 3},
  };
  // The lambda refers to the report instead of copying it, so durations rewritten by a section are
  // what it checks.
  const auto check_all = [&] {
    for (const Query& question : questions) {
      const quarn_profile::QueryReport expected = quarn_profile::query(report, question);
      for (int round = 0; round < 3; ++round) {
        REQUIRE(quarn_model::first_difference(
                    expected, split_and_merge(source, report, question).finish()) == "");
      }
    }
  };
  // Catch runs the test case afresh for each section, so both start from the same seeded report
  // and the rewriting below cannot leak into this one.
  SECTION("durations all over the range") {
    check_all();
  }
  SECTION("diverse durations first, then few values: lists turn back into counts") {
    // The counter runs on across tiles, so the diverse values fill the start of the report and the
    // earlier partials, while later ones see few values.
    std::uint32_t seen = 0;
    for (quarn_package::TileProfile& tile : report.tiles) {
      for (quarn_package::CycleSample& sample : tile.samples) {
        // The first 6000 durations are distinct multiples of 7919, at most 47506081, so they do
        // not wrap. After that the product wraps modulo 2^32, its top byte is reduced to 0..39 and
        // scaled by ten, leaving at most 40 values from 0 to 390. For 6000 the top byte is 52,
        // which gives 12 and so 120.
        const std::uint32_t duration =
            seen < 6000 ? seen * 7919 : (seen * 2654435761U >> 24) % 40 * 10;
        // The unsigned sum may wrap past 2^32, leaving the end below the start, as the generator's
        // own samples do.
        sample.end_cycle = sample.start_cycle + duration;
        ++seen;
      }
    }
    check_all();
  }
}

TEST_CASE("a partial keeps copies, not references into the tiles it was given") {
  SeededSource source(5);
  // A nonzero sample_limit makes the partial hold listed samples too, whose texts would dangle if
  // they were only referred to.
  const Query question{.sample_limit = 4};
  // Declared outside the block to outlive the report, and optional because the clock rate it is
  // built with is known only inside.
  std::optional<PartialQuery> partial;
  quarn_profile::QueryReport expected;
  {
    const quarn_package::ProfileReport report = quarn_model::random_report(source, 6, 8);
    expected = quarn_profile::query(report, question);
    partial.emplace(question, report.clock_hz);
    partial->add(report.tiles);
  }  // the report is gone; AddressSanitizer would see a read of it
  CHECK(quarn_model::first_difference(expected, partial->finish()) == "");
}

TEST_CASE("merge refuses a partial of another query or clock rate") {
  const Query question{.kernel = "add"};
  PartialQuery partial(question, 1000);
  PartialQuery other_query(Query{.kernel = "mul"}, 1000);
  PartialQuery other_clock(question, 1001);
  CHECK_THROWS_AS(partial.merge(std::move(other_query)), std::invalid_argument);
  // The message must name both clock rates, so that the caller can see which inputs disagree.
  CHECK_THROWS_WITH(partial.merge(std::move(other_clock)),
                    Catch::Contains("1000") && Catch::Contains("1001"));
  PartialQuery same(question, 1000);
  // An equal query and clock must still merge after the two refusals; a refusal may not spoil the
  // receiving partial.
  partial.merge(std::move(same));
  CHECK(partial.finish().tile_count == 0);
}

TEST_CASE("from_bytes refuses every cut, every flipped bit and another version") {
  SeededSource source(17);
  const quarn_package::ProfileReport report = quarn_model::random_report(source, 4, 5);
  PartialQuery partial(Query{.group_by = quarn_profile::GroupBy::Phase, .sample_limit = 3},
                       report.clock_hz);
  partial.add(report.tiles);
  const std::string bytes = partial.to_bytes();
  // Shows first that the unaltered bytes decode. Otherwise a decoder that refused everything would
  // pass the loops below.
  REQUIRE(PartialQuery::from_bytes(bytes).finish() == partial.finish());

  for (std::size_t size = 0; size < bytes.size(); ++size) {
    INFO("cut to " << size << " bytes");
    CHECK_THROWS_AS(PartialQuery::from_bytes(std::string_view(bytes).substr(0, size)),
                    std::invalid_argument);
  }
  // Walks through the bits of each byte from the lowest up: bit 19 is byte 2 with mask 8. The
  // exclusive or flips just that bit, wherever it lies, be it header, body or checksum.
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    std::string altered = bytes;
    altered[bit / 8] = static_cast<char>(altered[bit / 8] ^ (1 << (bit % 8)));
    INFO("bit " << bit << " flipped");
    CHECK_THROWS_AS(PartialQuery::from_bytes(altered), std::invalid_argument);
  }
  std::string later_version = bytes;
  // Byte 8 belongs to the version, which lies between the magic text and the body at byte 12. The
  // message has to name the version found.
  later_version[8] = 5;
  CHECK_THROWS_WITH(PartialQuery::from_bytes(later_version), Catch::Contains("format version 5"));
  // One extra byte shifts the end of the input, so its last eight bytes are no longer the stored
  // checksum.
  CHECK_THROWS_WITH(PartialQuery::from_bytes(bytes + "x"), Catch::Contains("checksum"));
  // Ordinary JSON text lacks the magic text, and the message should say what kind of input was
  // expected.
  CHECK_THROWS_WITH(PartialQuery::from_bytes("{\"clock_hz\": 1}"),
                    Catch::Contains("partial query"));
}

TEST_CASE("a number spelt longer than it needs is refused, so that bytes have one spelling") {
  SeededSource source(29);
  quarn_package::ProfileReport report;
  // The source carries on from draw to draw, so each turn tries a new report until the first tile
  // has a sample.
  while (report.tiles.empty() || report.tiles[0].samples.empty())
    report = quarn_model::random_report(source, 3, 3);
  report.tiles.resize(1);
  const auto body_of = [&](std::uint32_t physical_tile) {
    report.tiles[0].physical_tile = physical_tile;
    PartialQuery partial(Query{}, report.clock_hz);
    partial.add(report.tiles);
    const std::string bytes = partial.to_bytes();
    // Past the magic text and version, short of the checksum.
    return bytes.substr(12, bytes.size() - 12 - 8);
  };
  // The tile's number is the first byte in which the two encodings differ.
  std::string body = body_of(5);
  const std::string other = body_of(6);
  REQUIRE(body.size() == other.size());
  const auto at = static_cast<std::size_t>(
      std::mismatch(body.begin(), body.end(), other.begin()).first - body.begin());
  // Both numbers fit in one byte, so the bodies have equal sizes and first differ at the tile
  // number. This confirms the position before it is overwritten.
  REQUIRE(body[at] == 5);
  CHECK_NOTHROW(quarn_profile::detail::decode_state_body(body));
  // 0x85 is 5 with the continuation bit set, and the zero byte after it adds nothing, so the two
  // bytes still mean 5. The explicit length keeps the NUL in the string.
  body.replace(at, 1, std::string("\x85\x00", 2));
  // The body is decoded directly because from_bytes would stop at the checksum, which no longer
  // fits the altered body.
  CHECK_THROWS_WITH(quarn_profile::detail::decode_state_body(body),
                    Catch::Contains("not in its shortest form"));
}

TEST_CASE("ranges are kept in one spelling: partials of one question merge, others refuse") {
  using Ranges = std::vector<quarn_profile::NumberRange>;
  SeededSource source(23);
  const quarn_package::ProfileReport report = quarn_model::random_report(source, 6, 6);
  // The tile ranges join up to 0..4294967295 and the reversed phase range 12..9 holds nothing,
  // leaving phases 0..2. The query below reaches the same two sets from other pieces, 0..1 with
  // 2..2 and an empty 7..2.
  const Query written{.tile_ranges = {{3, 4294967295U}, {0, 1}, {2, 2}},
                      .phase_ranges = {{12, 9}, {0, 2}},
                      .sample_limit = 3};
  const Query respelled{.tile_ranges = {{0, 4294967295U}},
                        .phase_ranges = {{0, 1}, {2, 2}, {7, 2}}};
  const auto half = static_cast<std::ptrdiff_t>(report.tiles.size() / 2);
  PartialQuery first(written, report.clock_hz);
  first.add(Tiles(report.tiles.begin(), report.tiles.begin() + half));
  PartialQuery second(Query{.tile_ranges = respelled.tile_ranges,
                            .phase_ranges = respelled.phase_ranges,
                            .sample_limit = 3},
                      report.clock_hz);
  second.add(Tiles(report.tiles.begin() + half, report.tiles.end()));
  // The merge succeeds only if both spellings were reduced to the same ranges, here also after a
  // trip through the encoding.
  first.merge(PartialQuery::from_bytes(second.to_bytes()));
  CHECK(quarn_model::first_difference(quarn_profile::query(report, written), first.finish()) == "");

  PartialQuery narrower(Query{.tile_ranges = {{0, 1}}, .sample_limit = 3}, report.clock_hz);
  CHECK_THROWS_AS(first.merge(std::move(narrower)), std::invalid_argument);

  // Bodies whose ranges are not in that spelling are refused. With no kind,
  // kernel, operation or tile set, the tile ranges follow the body's first 19 bytes.
  const std::string bytes = PartialQuery(Query{.tile_ranges = {{5, 9}, {20, 30}}}, 1).to_bytes();
  const std::string body = bytes.substr(12, bytes.size() - 20);
  REQUIRE_NOTHROW(quarn_profile::detail::decode_state_body(body));
  // Overwrites the two ranges in a fresh copy of the body, least significant byte first. Each
  // takes eight bytes, so the second one starts at byte 35. The bytes before 27 stay as they are,
  // so a replacement must also hold two ranges.
  const auto with_ranges = [&](const Ranges& ranges) {
    std::string altered = body;
    for (std::size_t index = 0; index < ranges.size(); ++index) {
      for (std::size_t byte = 0; byte < 4; ++byte) {
        altered[27 + 8 * index + byte] = static_cast<char>(ranges[index].first >> (8 * byte));
        altered[31 + 8 * index + byte] = static_cast<char>(ranges[index].last >> (8 * byte));
      }
    }
    return altered;
  };
  // Number 10 is missing between the two, so they cannot be joined and this is a proper spelling.
  // It also shows that with_ranges writes to the right bytes.
  REQUIRE_NOTHROW(quarn_profile::detail::decode_state_body(with_ranges({{5, 9}, {11, 30}})));
  // In turn: descending order, touching ranges that should be one 5..30, overlapping ranges, and a
  // reversed range that holds nothing.
  for (const Ranges& ranges : {Ranges{{20, 30}, {5, 9}}, Ranges{{5, 9}, {10, 30}},
                               Ranges{{5, 21}, {20, 30}}, Ranges{{9, 5}, {20, 30}}}) {
    CHECK_THROWS_WITH(quarn_profile::detail::decode_state_body(with_ranges(ranges)),
                      Catch::Contains("the tile ranges"));
  }
}

}  // namespace

TEST_CASE("a group's durations have one spelling: other orders and forms are refused") {
  // One group (no kernel) of the given durations; its durations are the last
  // bytes of the body before the listing's length, an 8-byte 0.
  const auto body_of = [](const std::vector<std::uint32_t>& durations) {
    quarn_package::ProfileReport report{.clock_hz = 1000};
    quarn_package::TileProfile& tile = report.tiles.emplace_back();
    std::uint32_t start = 0;
    for (const std::uint32_t duration : durations) {
      tile.samples.push_back({.start_cycle = start, .end_cycle = start + duration});
      // The durations used below are at most 30, so steps of 100 keep the samples apart.
      start += 100;
    }
    PartialQuery partial(Query{}, report.clock_hz);
    partial.add(report.tiles);
    const std::string bytes = partial.to_bytes();
    return bytes.substr(12, bytes.size() - 12 - 8);
  };
  struct Case {
    std::vector<std::uint32_t> durations;
    std::string written;  // the form byte, the length, the values (and counts)
    std::vector<std::pair<std::string, std::string>> refused;  // another spelling, the fault
  };
  // Five durations with two distinct values are counted: 10 four times and 20 once, four numbers
  // instead of five. Three distinct ones are listed, since counting them would take six numbers
  // instead of three. Explicit lengths keep the zero bytes in the strings.
  const std::vector<Case> cases{
      {{20, 10, 10, 10, 10},
       std::string("\x00\x02\x0a\x04\x14\x01", 6),
       {{std::string("\x00\x02\x14\x01\x0a\x04", 6), "out of order"},
        {std::string("\x00\x03\x0a\x03\x0a\x01\x14\x01", 8), "repeat a value"},
        {std::string("\x01\x05\x0a\x0a\x0a\x0a\x14", 7), "counting them takes no more"}}},
      {{30, 10, 20},
       std::string("\x01\x03\x0a\x14\x1e", 5),
       {{std::string("\x01\x03\x14\x0a\x1e", 5), "out of order"},
        {std::string("\x00\x03\x0a\x01\x14\x01\x1e\x01", 8), "listing them takes fewer"}}},
  };
  for (const Case& c : cases) {
    const std::string body = body_of(c.durations);
    // Steps back over the listing's 8-byte length and then over the expected spelling. The check
    // that follows fails if the layout ever changes, before anything is replaced.
    const std::size_t at = body.size() - 8 - c.written.size();
    REQUIRE(body.substr(at, c.written.size()) == c.written);
    CHECK_NOTHROW(quarn_profile::detail::decode_state_body(body));
    for (const auto& [other, fault] : c.refused) {
      INFO(fault);
      std::string altered = body;
      // The other spelling describes the same durations but may be longer, such as 8 bytes for 6,
      // so the listing's length after it moves along.
      altered.replace(at, c.written.size(), other);
      CHECK_THROWS_WITH(quarn_profile::detail::decode_state_body(altered), Catch::Contains(fault));
    }
  }

  // Whatever a group's history (values waiting to be counted, tables and
  // lists taken over in merges), the same tiles give the same bytes, which
  // decode and encode back to themselves: for values few enough to tally by
  // value and for values spread too wide for that.
  SeededSource source(61);
  for (const std::uint32_t spread : {1000U, 4'000'000'000U}) {
    quarn_package::ProfileReport report{.clock_hz = 1000};
    std::uint32_t seen = 0;
    for (std::uint32_t tile = 0; tile < 8; ++tile) {
      quarn_package::TileProfile& profile = report.tiles.emplace_back();
      profile.physical_tile = tile;
      for (std::uint32_t index = 0; index < 3000; ++index, ++seen) {
        // Tiles 0, 3 and 6 use seven values. The others take seen * 7919, at most 190048081:
        // spread 1000 folds that into 0..999, while the wide spread leaves it unchanged and so
        // distinct for each sample. Sample 3001 becomes 919 or 23764919.
        const std::uint32_t duration = tile % 3 == 0 ? seen % 7 : seen * 7919U % spread;
        profile.samples.push_back({.start_cycle = 0, .end_cycle = duration});
      }
    }
    PartialQuery whole(Query{}, report.clock_hz);
    whole.add(report.tiles);
    const std::string bytes = whole.to_bytes();
    INFO("spread " << spread);
    CHECK(PartialQuery::from_bytes(bytes).to_bytes() == bytes);
    for (int round = 0; round < 4; ++round) {
      // Bytes are compared instead of answers, so even a difference in form that finish() would
      // hide makes this fail.
      CHECK(split_and_merge(source, report, Query{}).to_bytes() == bytes);
    }
  }
  for (int round = 0; round < 20; ++round) {
    const quarn_package::ProfileReport report = quarn_model::random_report(source, 8, 40);
    // The second query adds several groups and a listing, so those parts of the encoding must also
    // come back byte for byte.
    for (const Query& question :
         {Query{}, Query{.group_by = quarn_profile::GroupBy::Phase, .sample_limit = 5}}) {
      const std::string bytes = split_and_merge(source, report, question).to_bytes();
      INFO("round " << round);
      CHECK(PartialQuery::from_bytes(bytes).to_bytes() == bytes);
    }
  }
}
