// The comparison page: the page's markup, the lined-up figures and the script
// that draws from them, in the skeleton that html_page.hpp writes.
#include "quarn_pictures/html_comparison.hpp"

#include <optional>
#include <ostream>
#include <string_view>

#include "html_page.hpp"
#include "page_assets.hpp"
#include "quarn_answers/answer_json.hpp"
#include "quarn_package/json_writer.hpp"
#include "query_text.hpp"

namespace quarn_pictures {

namespace {

// The markup of the comparison: the elements its script fills and draws in.
constexpr std::string_view kBody = R"(<header>
<h1>Profile comparison <span id="profile-names"></span></h1>
<p id="query-text"></p>
<p id="status" data-status="loading" role="status">Loading…</p>
</header>
<main>
<section id="totals-section">
<h2>Totals</h2>
<div class="table-wrap"><table id="totals-table"><thead></thead><tbody></tbody></table></div>
</section>
<section id="changes-section">
<h2>Largest changes <span class="hint">new minus base, for the twenty groups that changed most</span></h2>
<div class="controls">
<label>Figure <select id="chart-figure"></select></label>
</div>
<canvas id="changes" height="320"></canvas>
</section>
<section id="groups-section">
<h2>Groups <span class="hint">click a column to sort by it, again to reverse</span></h2>
<div class="table-wrap"><table id="groups"><thead></thead><tbody></tbody></table></div>
</section>
</main>
)";

using quarn_package::JsonWriter;

// A side that lacks the group is written as null, so it stays distinct from a group whose figures
// are all zero.
void write_side(JsonWriter& json, const std::optional<quarn_profile::GroupSummary>& group) {
  if (!group) {
    json.null();
    return;
  }
  json.begin_object();
  quarn_answers::write_figure_members(json, *group);
  json.end_object();
}

// Expects at least one side to hold the group: with both empty, the dimensions below would read an
// empty optional. A group present only in the new profile gives a null base and an object for new.
void write_group(JsonWriter& json, const quarn_compare::GroupComparison& group) {
  json.begin_object();
  json.key("name").string(group.name);
  json.key("status").string(quarn_compare::status_name(group.status));
  json.key("dimensions");
  // Dimensions are written once for the group, not once per side. The choice looks at base itself
  // rather than at the status, so it does not depend on the two agreeing.
  quarn_answers::write_dimensions(json, group.base ? *group.base : *group.fresh,
                                  quarn_package::JsonLayout::Compact);
  // write_side receives the writer with the key already written, so it must emit exactly one
  // value, an object or null, on either path.
  write_side(json.key("base"), group.base);
  write_side(json.key("new"), group.fresh);
  json.end_object();
}

// The totals and the list of groups start on lines of their own, and each group.
void write_data(JsonWriter& json, const quarn_compare::Comparison& comparison,
                const quarn_profile::Query& question, std::string_view base_name,
                std::string_view new_name) {
  json.begin_object();
  json.key("base_profile").string(base_name);
  json.key("new_profile").string(new_name);
  json.key("group_by").string(detail::group_by_name(question.group_by));
  json.key("sort_by").string(detail::sort_by_name(question.sort_by));
  json.key("filters").begin_array();
  for (const std::string& phrase : detail::describe_query(question)) json.string(phrase);
  json.end_array();
  // begin_object() runs inside the argument, so write_totals_members adds its members to an object
  // that is already open, and the end_object() below closes it.
  quarn_answers::write_totals_members(json.line_break().key("base").begin_object(),
                                      comparison.base);
  json.end_object();
  quarn_answers::write_totals_members(json.line_break().key("new").begin_object(),
                                      comparison.fresh);
  json.end_object();
  json.line_break().key("groups").begin_array();
  for (const quarn_compare::GroupComparison& group : comparison.groups) {
    write_group(json.line_break(), group);
  }
  json.end_array();
  json.end_object();
}

}  // namespace

// Only describes the page and hands it over: write_html_page emits the skeleton and calls back for
// the figures once the data element is open, so the profile names go through the escaping JSON
// writer and not into the markup.
void write_html_comparison(std::ostream& out, const quarn_compare::Comparison& comparison,
                           const quarn_profile::Query& question, std::string base_name,
                           std::string new_name) {
  const detail::PageLayout layout{.title = "Profile comparison",
                                  .styles = {detail::report_css(), detail::comparison_css()},
                                  .body = kBody,
                                  .data_id = "comparison-data",
                                  .script = detail::comparison_js()};
  detail::write_html_page(out, layout, [&](JsonWriter& json) {
    write_data(json, comparison, question, base_name, new_name);
  });
}

}  // namespace quarn_pictures
