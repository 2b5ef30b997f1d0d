// The comparison page: a fixed skeleton, the lined-up figures as one JSON
// document inside a <script type="application/json"> element, and the script
// that draws from it, escaped as in the report (see html_report.cpp).
#include "quarn_pictures/html_comparison.hpp"

#include <optional>
#include <ostream>
#include <string_view>

#include "json_out.hpp"
#include "page_assets.hpp"
#include "query_text.hpp"

namespace quarn_pictures {

namespace {

constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Profile comparison</title>
<style>
)";

constexpr std::string_view kBody = R"(</style>
</head>
<body>
<header>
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
<script type="application/json" id="comparison-data">)";

constexpr std::string_view kScript = R"(</script>
<script>
)";

constexpr std::string_view kTail = R"(</script>
</body>
</html>
)";

void write_totals(detail::JsonOut& json, const quarn_profile::QueryReport& answer) {
  json.raw("{").key("clock_hz").number(answer.clock_hz);
  json.raw(",").key("tile_count").number(answer.tile_count);
  json.raw(",").key("sample_count").number(answer.sample_count);
  json.raw(",").key("matched_sample_count").number(answer.matched_sample_count);
  json.raw(",").key("profile_span_cycles").number(answer.profile_span_cycles);
  json.raw(",").key("profile_span_ms").number(answer.profile_span_ms);
  json.raw(",").key("at_offset");
  if (answer.at_offset) {
    json.number(*answer.at_offset);
  } else {
    json.raw("null");
  }
  json.raw("}");
}

void write_side(detail::JsonOut& json, const std::optional<quarn_profile::GroupSummary>& group) {
  if (!group) {
    json.raw("null");
    return;
  }
  json.raw("{").key("sample_count").number(group->sample_count);
  json.raw(",").key("tile_count").number(group->tile_count);
  json.raw(",").key("phase_count").number(group->phase_count);
  json.raw(",").key("phase_cycles").number(group->phase_cycles);
  json.raw(",").key("phase_ms").number(group->phase_ms);
  json.raw(",").key("work_cycles").number(group->work_cycles);
  json.raw(",").key("average_active_tiles").number(group->average_active_tiles);
  json.raw(",").key("mean_cycles").number(group->mean_cycles);
  json.raw(",").key("p50_cycles").number(std::uint64_t{group->p50_cycles});
  json.raw(",").key("p95_cycles").number(std::uint64_t{group->p95_cycles});
  json.raw(",").key("maximum_cycles").number(std::uint64_t{group->maximum_cycles});
  json.raw(",").key("first_offset").number(group->first_offset);
  json.raw(",").key("last_offset").number(group->last_offset);
  json.raw("}");
}

void write_group(detail::JsonOut& json, const quarn_compare::GroupComparison& group) {
  json.raw("{").key("name").string(group.name);
  json.raw(",").key("status").string(quarn_compare::status_name(group.status));
  json.raw(",").key("dimensions").raw("{");
  const quarn_profile::GroupSummary& named = group.base ? *group.base : *group.fresh;
  bool comma = false;
  for (const auto& [name, value] : named.dimensions) {
    if (comma) json.raw(",");
    json.key(name).string(value);
    comma = true;
  }
  json.raw("},").key("base");
  write_side(json, group.base);
  json.raw(",").key("new");
  write_side(json, group.fresh);
  json.raw("}");
}

void write_data(detail::JsonOut& json, const quarn_compare::Comparison& comparison,
                const quarn_profile::Query& question, std::string_view base_name,
                std::string_view new_name) {
  json.raw("{").key("base_profile").string(base_name);
  json.raw(",").key("new_profile").string(new_name);
  json.raw(",").key("group_by").string(detail::group_by_name(question.group_by));
  json.raw(",").key("sort_by").string(detail::sort_by_name(question.sort_by));
  json.raw(",").key("filters").raw("[");
  const std::vector<std::string> phrases = detail::describe_query(question);
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    json.raw(i == 0 ? "" : ",").string(phrases[i]);
  }
  json.raw("],\n").key("base");
  write_totals(json, comparison.base);
  json.raw(",\n").key("new");
  write_totals(json, comparison.fresh);
  json.raw(",\n").key("groups").raw("[");
  for (std::size_t i = 0; i < comparison.groups.size(); ++i) {
    json.raw(i == 0 ? "\n" : ",\n");
    write_group(json, comparison.groups[i]);
  }
  json.raw("]}");
}

}  // namespace

void write_html_comparison(std::ostream& out, const quarn_compare::Comparison& comparison,
                           const quarn_profile::Query& question, std::string base_name,
                           std::string new_name) {
  detail::JsonOut page(out, detail::Escaping::ForHtml);
  page.raw(kHead).raw(detail::report_css()).raw(detail::comparison_css()).raw(kBody);
  write_data(page, comparison, question, base_name, new_name);
  page.raw(kScript).raw(detail::comparison_js()).raw(kTail);
  page.flush();
}

}  // namespace quarn_pictures
