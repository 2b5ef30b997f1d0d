// The comparison page: one file with no outside references, whose embedded
// data reads back with an independent JSON reader and agrees with the
// comparison, whatever texts the profiles hold.
#include "quarn_pictures/html_comparison.hpp"

#include <catch2/catch.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "html_page_checks.hpp"
#include "quarn_generate/generate.hpp"

namespace {

using nlohmann::json;
using quarn_package::ProfileReport;
using quarn_pictures_test::Page;

// Writes the page into a string stream and takes it apart again. read_page requires the data
// element with the id comparison-data, so a page without it ends the test case here rather than at
// a later check.
Page render(const quarn_compare::Comparison& comparison, const quarn_profile::Query& question,
            const std::string& base_name, const std::string& new_name) {
  std::ostringstream out;
  quarn_pictures::write_html_comparison(out, comparison, question, base_name, new_name);
  return quarn_pictures_test::read_page(out.str(), "comparison-data");
}

// Runs one question over both profiles, so both sides are filtered and grouped alike, and passes
// the question's sort order on to the comparison.
quarn_compare::Comparison compare(const ProfileReport& base, const ProfileReport& fresh,
                                  const quarn_profile::Query& question) {
  return quarn_compare::compare_answers(quarn_profile::query(base, question),
                                        quarn_profile::query(fresh, question), question.sort_by);
}

TEST_CASE("the page holds both totals and every group with both sides") {
  const ProfileReport base =
      quarn_generate::generate_profile({.tiles = 4, .samples_per_tile = 300, .seed = 5});
  const ProfileReport fresh =
      quarn_generate::generate_profile({.tiles = 6, .samples_per_tile = 200, .seed = 6});
  quarn_profile::Query question{.sort_by = quarn_profile::SortBy::WorkCycles};
  question.kind = quarn_profile::StepKind::Compute;
  const quarn_compare::Comparison comparison = compare(base, fresh, question);
  const Page page = render(comparison, question, "base.json", "new.json");

  quarn_pictures_test::check_self_contained(page);
  CHECK(page.data.at("base_profile") == "base.json");
  CHECK(page.data.at("new_profile") == "new.json");
  CHECK(page.data.at("sort_by") == "work_cycles");
  CHECK(page.data.at("filters") == json::array({"kind is compute"}));
  CHECK(page.data.at("base").at("tile_count") == 4);
  CHECK(page.data.at("new").at("tile_count") == 6);
  CHECK(page.data.at("new").at("matched_sample_count") == comparison.fresh.matched_sample_count);
  // The loop looks up page rows by the comparison's group positions, so a differing count has to
  // stop the test first.
  REQUIRE(page.data.at("groups").size() == comparison.groups.size());
  // Records whether some group lacks a side. Without such a group the null checks below would pass
  // without ever meeting a null.
  bool one_sided = false;
  for (std::size_t i = 0; i < comparison.groups.size(); ++i) {
    const json& row = page.data.at("groups")[i];
    const quarn_compare::GroupComparison& group = comparison.groups[i];
    CAPTURE(group.name);
    CHECK(row.at("name") == group.name);
    CHECK(row.at("status") == quarn_compare::status_name(group.status));
    // A side that lacks the group must be an explicit null. Leaving the key out fails as well,
    // because at() throws on an absent key.
    CHECK(row.at("base").is_null() == !group.base);
    CHECK(row.at("new").is_null() == !group.fresh);
    if (group.base) CHECK(row.at("base").at("work_cycles") == group.base->work_cycles);
    // The doubles are compared without a tolerance, which holds only if the page writes enough
    // digits to read back as the same value.
    if (group.fresh) {
      CHECK(row.at("new").at("average_active_tiles").get<double>() ==
            group.fresh->average_active_tiles);
    }
    one_sided = one_sided || !group.base || !group.fresh;
  }
  CHECK(one_sided);  // the seeds give kernels that only one side has
}

TEST_CASE("profile texts cannot break out of the comparison's data element") {
  const std::string hostile = "</script><script>alert(1)</script><!--&amp;";
  ProfileReport report{.clock_hz = 0};
  report.tiles.push_back(
      {.physical_tile = 1,
       .samples = {{.step = {.kind = quarn_package::ProfileStepKind::Compute, .kernel = hostile},
                    .start_cycle = 0,
                    .end_cycle = 10}}});
  // Filtering on the hostile kernel name lets the one sample match and sends the text through the
  // question as well.
  const quarn_profile::Query question{.kernel = hostile};
  // The second profile is empty, so the one group exists on the base side alone, which gives it
  // the status removed.
  const Page page = render(compare(report, ProfileReport{}, question), question, hostile, hostile);
  quarn_pictures_test::check_texts_contained(page);
  // The text must be contained by escaping, not by dropping characters, so the parsed value has to
  // equal the original in full.
  CHECK(page.data.at("base_profile") == hostile);
  CHECK(page.data.at("groups")[0].at("name") == hostile);
  CHECK(page.data.at("groups")[0].at("status") == "removed");
}

}  // namespace
