// The report page: one file with no outside references, whose embedded data
// reads back with an independent JSON reader and agrees with the query.
#include "quarn_pictures/html_report.hpp"

#include <catch2/catch.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "html_page_checks.hpp"
#include "quarn_balance/balance.hpp"
#include "quarn_generate/generate.hpp"

namespace {

using nlohmann::json;
using quarn_package::ProfileReport;
using quarn_pictures_test::Page;

// Answers the question itself and gives the writer both the report and the answer. Tests that
// compute their own answer for comparison therefore rely on the query giving equal results for
// equal input.
Page render(const ProfileReport& report, const quarn_profile::Query& question,
            const std::string& name) {
  std::ostringstream out;
  quarn_pictures::write_html_report(out, report, question, quarn_profile::query(report, question),
                                    name);
  return quarn_pictures_test::read_page(out.str(), "report-data");
}

// Decodes standard base64, as the page's atob() does.
std::string from_base64(const std::string& text) {
  // A character's position in this string is its six-bit value, so 'B' stands for 1 and '/' for
  // 63.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    // Padding only fills up the last group of four characters. The bits still pending at that
    // point belong to no byte and are dropped.
    if (c == '=') break;
    // Bits of bytes already written stay in the upper part and finally shift out of the 32-bit
    // word. That loses nothing, since at most 12 pending bits matter at a time.
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Takes the top eight pending bits; the mask removes what is left of earlier bytes. For
      // "TW", 19 and 22 give 1238 with 12 bits pending; shifting by 4 gives 77, which is 'M', and
      // leaves 4 bits for the next byte.
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

TEST_CASE("the page holds the totals, the groups and a bin row per tile") {
  const ProfileReport report =
      quarn_generate::generate_profile({.tiles = 4, .samples_per_tile = 500, .seed = 5});
  quarn_profile::Query question;
  question.group_by = quarn_profile::GroupBy::Kind;
  // The profile holds far more samples than this, so the three entries checked below show that the
  // limit reached the page.
  question.sample_limit = 3;
  const quarn_profile::QueryReport answer = quarn_profile::query(report, question);
  const Page page = render(report, question, "gen.json");

  quarn_pictures_test::check_self_contained(page);
  CHECK(page.data.at("profile") == "gen.json");
  CHECK(page.data.at("group_by") == "kind");
  CHECK(page.data.at("sample_count") == answer.sample_count);
  CHECK(page.data.at("matched_sample_count") == answer.matched_sample_count);
  CHECK(page.data.at("clock_hz") == answer.clock_hz);
  REQUIRE(page.data.at("groups").size() == answer.groups.size());
  for (std::size_t i = 0; i < answer.groups.size(); ++i) {
    const json& row = page.data.at("groups")[i];
    CHECK(row.at("name") == answer.groups[i].name);
    CHECK(row.at("phase_cycles") == answer.groups[i].phase_cycles);
    CHECK(row.at("work_cycles") == answer.groups[i].work_cycles);
    CHECK(row.at("average_active_tiles").get<double>() == answer.groups[i].average_active_tiles);
    std::uint64_t histogram_total = 0;
    // A bin is an array of lower bound, upper bound and count. Bounds must ascend, and the counts
    // must add up to the group's samples, so no sample is lost or counted twice.
    for (const json& bin : row.at("histogram")) {
      CHECK(bin[0].get<std::uint64_t>() < bin[1].get<std::uint64_t>());
      histogram_total += bin[2].get<std::uint64_t>();
    }
    CHECK(histogram_total == answer.groups[i].sample_count);
  }
  CHECK(page.data.at("samples").size() == 3);
  const json& timeline = page.data.at("timeline");
  REQUIRE(timeline.at("tiles").size() == 4);
  const std::size_t bins = timeline.at("bin_count");
  CHECK(bins > 0);
  CHECK(bins <= 2000);
  // Both strings decode to one byte per bin, so a row of any other length would no longer line up
  // with the shared bin count.
  for (const json& tile : timeline.at("tiles")) {
    CHECK(from_base64(tile.at("slots")).size() == bins);
    CHECK(from_base64(tile.at("kinds")).size() == bins);
  }
}

TEST_CASE("the page's balance holds the library's answer, its lists cut to 20 rows") {
  // More occurrences and groups than the lists keep; the question's own limit and order play
  // no part, its filter and grouping do.
  const ProfileReport report =
      quarn_generate::generate_profile({.tiles = 6, .samples_per_tile = 300, .seed = 8});
  quarn_profile::Query question;
  question.group_by = quarn_profile::GroupBy::Operation;
  question.kind = quarn_profile::StepKind::Compute;
  question.limit = 2;
  question.reverse = true;
  const Page page = render(report, question, "gen.json");

  // Builds the expected answer from the same question without its limit and reversal, while the
  // kind filter and the grouping stay in force.
  quarn_balance::BalanceQuestion asked{.query = question};
  asked.query.limit.reset();
  asked.query.reverse = false;
  const quarn_balance::BalanceReport whole = quarn_balance::balance(report, asked);
  // With 20 or fewer occurrences the cut to 20 rows could not be seen. Likewise, more than two
  // groups are needed to show that the question's limit of 2 was not applied to the group list.
  REQUIRE(whole.occurrences.size() > 20);
  REQUIRE(whole.groups.size() > 2);
  const json& balance = page.data.at("balance");
  // The outer balance object is the whole section with its lists; the inner one holds the totals
  // of the run.
  const json& run = balance.at("balance");
  CHECK(run.at("tiles") == whole.run.tiles);
  CHECK(run.at("occurrences") == whole.run.occurrences);
  CHECK(run.at("held_cycles") == whole.run.held_cycles);
  CHECK(run.at("work_cycles") == whole.run.work_cycles);
  CHECK(run.at("idle_cycles") == whole.run.idle_cycles);
  CHECK(run.at("balance").get<double>() == whole.run.balance);
  REQUIRE(balance.at("occurrences").size() == 20);
  // Comparing by position also checks the order: the page must keep the first 20 occurrences as
  // the library ranks them, not just any 20.
  for (std::size_t i = 0; i < 20; ++i) {
    const json& row = balance.at("occurrences")[i];
    CHECK(row.at("phase") == whole.occurrences[i].phase);
    CHECK(row.at("epoch") == whole.occurrences[i].epoch);
    CHECK(row.at("holder") == whole.occurrences[i].holder);
    CHECK(row.at("idle_cycles") == whole.occurrences[i].idle_cycles);
  }
  CHECK(balance.at("holders").size() == std::min<std::size_t>(20, whole.holders.size()));
  CHECK(balance.at("holders")[0].at("physical_tile") == whole.holders[0].physical_tile);
  REQUIRE(balance.at("groups").size() == std::min<std::size_t>(20, whole.groups.size()));
  for (std::size_t i = 0; i < balance.at("groups").size(); ++i) {
    CHECK(balance.at("groups")[i].at("name") == whole.groups[i].name);
    CHECK(balance.at("groups")[i].at("critical_cycles") == whole.groups[i].critical_cycles);
    CHECK(balance.at("groups")[i].at("share").get<double>() == whole.groups[i].share);
  }
  CHECK(page.html.find("id=\"balance-section\"") != std::string::npos);
}

TEST_CASE("profile texts cannot break out of the data element") {
  ProfileReport report{.clock_hz = 0};
  const std::string hostile = "</script><script>alert(1)</script><!--&amp;";
  // The hostile text sits in the operation, the kernel and both the key and value of a metadata
  // pair, so each of these ways into the page is tried at once.
  report.tiles.push_back({.physical_tile = 1,
                          .samples = {{.step = {.operation = hostile,
                                                .kind = quarn_package::ProfileStepKind::Compute,
                                                .kernel = hostile,
                                                .metadata = {{hostile, hostile}}},
                                       .start_cycle = 0,
                                       .end_cycle = 10}}});
  quarn_profile::Query question;
  // Metadata is checked through the sample list, so at least one sample has to be listed.
  question.sample_limit = 1;
  question.kernel = hostile;
  const Page page = render(report, question, hostile);
  quarn_pictures_test::check_texts_contained(page);
  CHECK(page.data.at("profile") == hostile);
  CHECK(page.data.at("groups")[0].at("name") == hostile);
  // Metadata is written as an array of pairs; this reads the key of the first pair.
  CHECK(page.data.at("samples")[0].at("metadata")[0][0] == hostile);
}

TEST_CASE("a query that matches nothing still makes a complete page") {
  const ProfileReport report =
      quarn_generate::generate_profile({.tiles = 2, .samples_per_tile = 10, .seed = 1});
  quarn_profile::Query question;
  question.kernel = "none of these";
  const Page page = render(report, question, "x");
  // Each list must be present though empty, since at() throws for a missing key.
  CHECK(page.data.at("groups").empty());
  CHECK(page.data.at("timeline").at("tiles").empty());
  CHECK(page.data.at("timeline").at("bin_count") == 0);
  CHECK(page.data.at("balance").at("occurrences").empty());
  // The tile count covers the profile's two tiles even though none of their samples match.
  CHECK(page.data.at("balance").at("balance").at("tiles") == 2);
  CHECK(page.html.find("</html>") != std::string::npos);
}

}  // namespace
