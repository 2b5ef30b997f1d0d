// The HTML report: the page's markup, the query's figures and the script that
// draws from them, in the skeleton that html_page.hpp writes.
#include "quarn_pictures/html_report.hpp"

#include <deque>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "base64.hpp"
#include "histogram.hpp"
#include "html_page.hpp"
#include "page_assets.hpp"
#include "quarn_answers/answer_json.hpp"
#include "quarn_balance/balance.hpp"
#include "quarn_balance/balance_json.hpp"
#include "quarn_package/json_writer.hpp"
#include "query_text.hpp"
#include "report_data.hpp"

namespace quarn_pictures {

namespace {

// The timeline's bins: about this many per tile, and at most this many cells.
constexpr std::uint32_t kTargetBins = 2000;
// A cell is one bin of one tile: at 2000 bins each, 1500 tiles reach this cap.
constexpr std::uint64_t kMaxCells = 3'000'000;
// The balance's lists (occurrences by idle cycles, holders, critical groups) keep this many
// rows; its figures are over every occurrence.
constexpr std::uint64_t kBalanceRows = 20;

// The markup of the report: the elements its script fills and draws in.
constexpr std::string_view kBody = R"(<header>
<h1>Profile report <span id="profile-name"></span></h1>
<p id="query-text"></p>
<p id="status" data-status="loading" role="status">Loading…</p>
</header>
<main>
<section id="totals-section" aria-label="Totals"><dl id="totals"></dl></section>
<section id="groups-section">
<h2>Groups <span class="hint">click a column to sort, a row to see its durations</span></h2>
<div class="table-wrap"><table id="groups"><thead></thead><tbody></tbody></table></div>
</section>
<div class="charts">
<section id="bars-section">
<h2>Phase cycles and work cycles <span class="hint">log scale</span></h2>
<canvas id="bars" height="320"></canvas>
</section>
<section id="histogram-section">
<h2>Durations of <span id="histogram-group"></span></h2>
<canvas id="histogram" height="320"></canvas>
</section>
</div>
<section id="timeline-section">
<h2>Timeline <span class="hint">wheel to zoom, drag to pan, double-click to reset</span></h2>
<div class="controls">
<label>Colour by <select id="colour-by"><option value="group">group</option><option value="kind">kind</option></select></label>
<button type="button" id="zoom-in">Zoom in</button>
<button type="button" id="zoom-out">Zoom out</button>
<button type="button" id="zoom-reset">Reset</button>
<span id="timeline-range"></span>
</div>
<div id="timeline-wrap"><canvas id="timeline" height="400"></canvas><div id="tooltip" hidden></div></div>
<div id="legend"></div>
</section>
<section id="balance-section">
<h2>Balance <span class="hint">each phase occurrence ends when its busiest tile does: the tile that held it and the cycles the others waited</span></h2>
<dl id="balance-totals"></dl>
<div class="balance-lists">
<div><h3>Occurrences, most idle first</h3>
<div class="table-wrap"><table id="balance-occurrences"><thead><tr><th>Phase</th><th>Epoch</th><th>Holder</th><th>Held</th><th>Mean</th><th>Balance</th><th>Idle</th><th>Busy tiles</th></tr></thead><tbody></tbody></table></div></div>
<div><h3>Holders</h3>
<div class="table-wrap"><table id="balance-holders"><thead><tr><th>Tile</th><th>Held</th><th>Held cycles</th></tr></thead><tbody></tbody></table></div></div>
<div><h3>Critical groups <span class="hint">the holders' samples</span></h3>
<div class="table-wrap"><table id="balance-groups"><thead><tr><th class="text">Group</th><th>Critical cycles</th><th>Samples</th><th>Share</th></tr></thead><tbody></tbody></table></div></div>
</div>
</section>
<section id="samples-section" hidden>
<h2>Longest samples</h2>
<div class="table-wrap"><table id="samples"><thead></thead><tbody></tbody></table></div>
</section>
</main>
)";

using quarn_package::JsonWriter;

// Writes [low, high, count] triples from the first filled bin to the last, with high exclusive.
// Empty bins between them are kept with a count of 0. One sample of 2 cycles and one of 4 fill
// bins 5 and 9 and give [2,3,1], [3,4,0], [4,5,1]; bins 6 and 8 hold no whole number and are left
// out.
void write_histogram(JsonWriter& json, const std::vector<std::uint64_t>& counts) {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool any = false;
  for (std::uint32_t bin = 0; bin < counts.size(); ++bin) {
    if (counts[bin] == 0) continue;
    if (!any) first = bin;
    last = bin;
    any = true;
  }
  json.begin_array();
  // Without the test of any, counts that are all zero would still write bin 0, because first and
  // last both start at 0. With it the array stays empty.
  for (std::uint32_t bin = first; any && bin <= last; ++bin) {
    const std::uint64_t low = detail::bin_lower_bound(bin);
    // For the last bin, 128, this asks for bin 129 and gets 2^32, so that bin has an upper edge
    // too.
    const std::uint64_t high = detail::bin_lower_bound(bin + 1);
    if (low == high) continue;  // a bin that no whole number of cycles falls into
    json.begin_array().number(low).number(high).number(counts[bin]).end_array();
  }
  json.end_array();
}

void write_group(JsonWriter& json, const quarn_profile::GroupSummary& group,
                 const std::vector<std::uint64_t>& histogram) {
  json.begin_object();
  quarn_answers::write_group_members(json, group, quarn_package::JsonLayout::Compact);
  json.key("histogram");
  write_histogram(json, histogram);
  json.end_object();
}

void write_sample(JsonWriter& json, const quarn_profile::SampleRecord& sample) {
  json.begin_object();
  json.key("tile").number(sample.physical_tile);
  quarn_answers::write_sample_members(json, sample);
  // Metadata goes out as pairs in an array rather than as an object's members, which keeps the
  // entries' order and any name that occurs twice.
  json.key("metadata").begin_array();
  for (const quarn_profile::MetadataEntry& entry : sample.metadata) {
    json.begin_array().string(entry.name).string(entry.value).end_array();
  }
  json.end_array();
  json.end_object();
}

// Writes the grid's measures once, then one record per tile. A tile's slots and kinds are byte
// arrays sent as base64 strings, which spares the JSON a number and a comma for every bin.
void write_timeline(JsonWriter& json, const detail::ReportData& data) {
  json.begin_object();
  json.key("end_cycles").number(data.end_cycles);
  json.key("bin_cycles").number(data.grid.bin_cycles);
  json.key("bin_count").number(data.grid.bin_count);
  json.key("tiles").begin_array();
  for (const detail::TileBins& tile : data.tiles) {
    json.line_break().begin_object();
    json.key("tile").number(tile.physical_tile);
    json.key("slots").string(detail::to_base64(tile.slots));
    json.key("kinds").string(detail::to_base64(tile.kinds));
    json.end_object();
  }
  json.end_array();
  json.end_object();
}

// The long lists start on lines of their own, and each of their elements.
void write_data(JsonWriter& json, const quarn_profile::Query& question,
                const quarn_profile::QueryReport& answer, const detail::ReportData& data,
                const quarn_balance::BalanceReport& balance, std::string_view profile_name) {
  json.begin_object();
  json.key("profile").string(profile_name);
  quarn_answers::write_totals_members(json, answer);
  json.key("group_by").string(detail::group_by_name(question.group_by));
  json.key("sort_by").string(detail::sort_by_name(question.sort_by));
  json.key("filters").begin_array();
  for (const std::string& phrase : detail::describe_query(question)) json.string(phrase);
  json.end_array();
  json.line_break().key("groups").begin_array();
  for (std::size_t i = 0; i < answer.groups.size(); ++i) {
    // Histograms are matched to groups by position alone, so data must have been collected for
    // this very answer, with its groups in the same order.
    write_group(json.line_break(), answer.groups[i], data.histograms[i]);
  }
  json.end_array();
  json.line_break().key("samples").begin_array();
  for (const quarn_profile::SampleRecord& sample : answer.samples) {
    write_sample(json.line_break(), sample);
  }
  json.end_array();
  json.line_break().key("timeline");
  write_timeline(json, data);
  json.line_break().key("balance");
  quarn_balance::write_balance_json(json, balance);
  json.end_object();
}

// Both ways of making the report end here, one with the data collected in a single call and one
// with the builder's, so the page is the same for either. The callback may capture by reference
// because write_html_page runs it before returning.
void write_page(std::ostream& out, const quarn_profile::Query& query,
                const quarn_profile::QueryReport& answer, const detail::ReportData& data,
                const quarn_balance::BalanceReport& balance, const std::string& profile_name) {
  const detail::PageLayout layout{.title = "Profile report",
                                  .styles = {detail::report_css()},
                                  .body = kBody,
                                  .data_id = "report-data",
                                  .script = detail::report_js()};
  detail::write_html_page(out, layout, [&](JsonWriter& json) {
    write_data(json, query, answer, data, balance, profile_name);
  });
}

// The balance over the report's question: its filters and grouping, its occurrences by idle
// cycles, each list cut to the rows the page shows.
quarn_balance::BalanceQuestion balance_question(const quarn_profile::Query& query) {
  // The whole query is copied first, so its filters and grouping carry over; only the two fields
  // below are replaced, and the report's own reverse and limit do not reach the balance.
  quarn_balance::BalanceQuestion question{.query = query};
  question.query.reverse = false;
  question.query.limit = kBalanceRows;
  return question;
}

// A run of one reading: the picture's reading and the balance's round over the same tiles.
template <typename Reading, typename Tally>
class ReadingRun final : public HtmlReportBuilder::Run {
 public:
  ReadingRun(Reading picture, Tally round) : reading(std::move(picture)), tally(std::move(round)) {}
  // One pass over the tiles feeds both consumers, so the balance needs no readings of its own.
  // Both must be given the same tiles, here and in the overload for columns.
  void add(std::span<const quarn_package::TileProfile> tiles) override {
    reading.add(tiles);
    tally.add(tiles);
  }
  void add(const quarn_package::ProfileColumns& tiles) override {
    reading.add(tiles);
    tally.add(tiles);
  }
  // Public so that end_reading() can move each half into its own merged total.
  Reading reading;
  Tally tally;
};

}  // namespace

// Needs the whole profile in memory: the picture's data and the balance are each worked out from
// report directly, with the same bin limits and balance question as the builder uses.
void write_html_report(std::ostream& out, const quarn_package::ProfileReport& report,
                       const quarn_profile::Query& query, const quarn_profile::QueryReport& answer,
                       std::string profile_name) {
  write_page(out, query, answer,
             detail::collect_report_data(report, query, answer, kTargetBins, kMaxCells),
             quarn_balance::balance(report, balance_question(query)), profile_name);
}

// Everything the builder carries between calls. It moves through three stages counted by
// readings_done: at 0 the first runs are filled, at 1 the second runs, and at 2 the data and
// balance are ready to write.
struct HtmlReportBuilder::State {
  // Members are initialised in the order they are declared, not the order listed here. rows reads
  // query and answer, first reads rows, and busy reads balance_question, so each must stay
  // declared after what it uses. The parameters have other names because they are moved from, and
  // later initialisers must read the members.
  State(quarn_profile::Query question, quarn_profile::QueryReport report)
      : query(std::move(question)),
        answer(std::move(report)),
        rows(query, answer),
        first(rows),
        balance_question(quarn_pictures::balance_question(query)),
        busy(balance_question.query, answer.clock_hz) {}

  quarn_profile::Query query;
  quarn_profile::QueryReport answer;
  detail::ReportRows rows;
  int readings_done = 0;
  detail::HistogramReading first;
  // Empty until the first reading ends, since its grid is chosen from that reading's merged
  // result.
  std::optional<detail::TimelineBinsReading> second;
  // The balance's two rounds ride on the two readings.
  quarn_balance::BalanceQuestion balance_question;
  quarn_balance::BusyTally busy;
  std::optional<quarn_balance::CriticalTally> critical;
  // Found from the merged busy tally when the first reading ends; every critical tally of the
  // second reading is built from it.
  std::vector<quarn_balance::OccurrenceHolder> holders;
  // A deque, because open_run() hands out references: adding a run at the end leaves the earlier
  // ones in place, while a vector could move them as they are being filled.
  std::deque<ReadingRun<detail::HistogramReading, quarn_balance::BusyTally>> first_runs;
  std::deque<ReadingRun<detail::TimelineBinsReading, quarn_balance::CriticalTally>> second_runs;
  // Set when the second reading ends; write() takes an empty value to mean that the readings are
  // not finished.
  std::optional<detail::ReportData> data;
  std::optional<quarn_balance::BalanceReport> balance;
};

HtmlReportBuilder::HtmlReportBuilder(quarn_profile::Query query, quarn_profile::QueryReport answer)
    : state_(std::make_unique<State>(std::move(query), std::move(answer))) {}

// Defined here, where State is complete, as unique_ptr needs the full type to delete it.
HtmlReportBuilder::~HtmlReportBuilder() = default;

// The runs go into a shared list without a lock, so open them one at a time and in tile order,
// even when they are then filled on different threads. The order of opening is the order in which
// end_reading() merges them.
HtmlReportBuilder::Run& HtmlReportBuilder::open_run() {
  State& state = *state_;
  if (state.readings_done == 0) {
    return state.first_runs.emplace_back(
        detail::HistogramReading(state.rows),
        quarn_balance::BusyTally(state.balance_question.query, state.answer.clock_hz));
  }
  if (state.readings_done == 1) {
    // The grid and the holders exist by now, as end_reading() sets both before it raises
    // readings_done to 1. Each run starts from the same grid, so their bins line up when merged.
    return state.second_runs.emplace_back(
        detail::TimelineBinsReading(state.rows, state.second->grid()),
        quarn_balance::CriticalTally(state.balance_question.query, state.holders));
  }
  throw std::logic_error("HtmlReportBuilder: both readings are done");
}

// Call it only once all runs of the reading are filled: it moves their contents out and then
// destroys them, so references from open_run() end here.
void HtmlReportBuilder::end_reading() {
  State& state = *state_;
  if (state.readings_done == 0) {
    for (auto& run : state.first_runs) {
      state.first.merge(std::move(run.reading));
      state.busy.merge(std::move(run.tally));
    }
    state.first_runs.clear();
    // The grid and the holders depend on the whole profile, so they are taken only after the last
    // run is merged.
    state.second.emplace(state.rows, state.first.choose_grid(kTargetBins, kMaxCells));
    state.holders = state.busy.holders();
    state.critical.emplace(state.balance_question.query, state.holders);
  } else if (state.readings_done == 1) {
    for (auto& run : state.second_runs) {
      state.second->merge(std::move(run.reading));
      state.critical->merge(std::move(run.tally));
    }
    state.second_runs.clear();
    // Uses up both picture readings, which are moved into the finished data. The busy tally is
    // still needed after this, so it is passed on unmoved.
    state.data = detail::assemble_report_data(std::move(state.first), std::move(*state.second));
    state.balance =
        quarn_balance::finish_balance(state.balance_question, state.busy, *state.critical);
  } else {
    throw std::logic_error("HtmlReportBuilder: both readings are done");
  }
  // Raised last, so open_run() starts runs of the next reading only after what they build on is in
  // place.
  ++state.readings_done;
}

// Changes nothing in the state, so the page can be written more than once, to other streams or
// under other names.
void HtmlReportBuilder::write(std::ostream& out, std::string profile_name) const {
  if (!state_->data) throw std::logic_error("HtmlReportBuilder: the profile was not read twice");
  write_page(out, state_->query, state_->answer, *state_->data, *state_->balance, profile_name);
}

}  // namespace quarn_pictures
