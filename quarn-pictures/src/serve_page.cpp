/*
 * Builds one HTML page by joining three fixed pieces of markup with the nonce, the stylesheets and
 * the scripts. The first piece stops inside the style element's nonce attribute, the second closes
 * that element and stops inside the script's nonce attribute, and the last closes the script and
 * the page. The pieces therefore fit together in this one order, and a change to the end of one
 * must be matched in serve_page. No profile data passes through here.
 */
#include "quarn_pictures/serve_page.hpp"

#include "page_assets.hpp"

namespace quarn_pictures {
namespace {

// The skeleton: every text of the profile arrives later, through the API,
// and is placed with textContent.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>quarn-profile serve</title>
<style nonce=")";

// The groups section is the one result section shown at first, which agrees with the view list's
// first option, the one a browser preselects; the others carry the hidden attribute until a script
// removes it. The same holds for the From, To and Percentiles fields. Scripts and styles that find
// elements by id depend on these ids. The raw string ends at the first closing parenthesis
// followed by a double quote, so the markup cannot contain that pair.
constexpr std::string_view kBody = R"(</style>
</head>
<body>
<header>
<h1>Profile <span id="profile-name"></span></h1>
<p id="status" data-status="loading">Loading…</p>
</header>
<main>
<section>
<form id="question" autocomplete="off">
<label>Group by<select id="ask-group_by"></select></label>
<label>Sort by<select id="ask-sort_by"></select></label>
<label>Kind<select id="ask-kind"></select></label>
<label>Kernel<input id="ask-kernel" list="kernel-names" placeholder="any"></label>
<label>Operation contains<input id="ask-operation_contains" placeholder="any"></label>
<label>Tiles<input id="ask-tiles" placeholder="0-63,128"></label>
<label>Phases<input id="ask-phases" placeholder="0-3,7"></label>
<label>Metadata<input id="ask-meta" placeholder="name=value; name"></label>
<label>At<input id="ask-at" placeholder="2.5us or cycles"></label>
<label hidden>From<input id="ask-from_" placeholder="1ms or cycles"></label>
<label hidden>To<input id="ask-to" placeholder="2ms or cycles"></label>
<label hidden>Percentiles<input id="ask-percentiles" placeholder="50,95,99"></label>
<label>Rows<input id="ask-limit" placeholder="all" inputmode="numeric"></label>
<label id="view-switch">View<select id="view"><option value="groups">Groups</option><option value="balance">Balance</option><option value="comparison">Comparison with the base</option></select></label>
<datalist id="kernel-names"></datalist>
</form>
<dl id="totals"></dl>
</section>
<section id="groups-view">
<h2>Groups <span class="hint">click a group for its durations and longest samples</span></h2>
<div class="table-wrap"><table id="groups"><thead></thead><tbody></tbody></table></div>
</section>
<section id="detail" hidden>
<h2 id="detail-title"></h2>
<p id="detail-note"></p>
<canvas id="histogram"></canvas>
<div class="table-wrap"><table id="samples"><thead><tr><th>Duration</th><th>Tile</th><th>Offset</th><th>Phase</th><th class="text">Kind</th><th class="text">Kernel</th><th class="text">Operation</th><th class="text">Metadata</th></tr></thead><tbody></tbody></table></div>
</section>
<section id="balance-view" hidden>
<h2>Balance <span class="hint">tiles (down) by phase occurrence (across), darker the more of the holder's time a tile ran; below, each occurrence's held cycles against the mean tile's; click an occurrence for its tiles and the holder's samples</span></h2>
<dl id="balance-totals"></dl>
<canvas id="balance-map"></canvas>
<canvas id="balance-bars"></canvas>
<p id="balance-note" class="note"></p>
<div class="balance-lists">
<div><h3>Occurrences <span class="hint">in the order sort by names: idle cycles, held cycles, balance or phase</span></h3>
<div class="table-wrap"><table id="balance-occurrences"><thead><tr><th>Phase</th><th>Epoch</th><th>Holder</th><th>Held</th><th>Mean</th><th>Balance</th><th>Idle</th><th>Busy tiles</th></tr></thead><tbody></tbody></table></div></div>
<div><h3>Holders</h3>
<div class="table-wrap"><table id="balance-holders"><thead><tr><th>Tile</th><th>Held</th><th>Held cycles</th></tr></thead><tbody></tbody></table></div></div>
<div><h3>Critical groups <span class="hint">the holders' samples</span></h3>
<div class="table-wrap"><table id="balance-groups"><thead><tr><th class="text">Group</th><th>Critical cycles</th><th>Samples</th><th>Share</th></tr></thead><tbody></tbody></table></div></div>
</div>
</section>
<section id="occurrence-detail" hidden>
<h2 id="occurrence-title"></h2>
<p id="occurrence-note" class="note"></p>
<div class="balance-lists">
<div><h3>Tiles' busy cycles</h3>
<div class="table-wrap"><table id="occurrence-tiles"><thead><tr><th>Tile</th><th>Busy</th><th>Of held</th></tr></thead><tbody></tbody></table></div></div>
<div class="wide"><h3>The holder's samples <span class="hint">longest first</span></h3>
<div class="table-wrap"><table id="occurrence-samples"><thead><tr><th>Duration</th><th>Tile</th><th>Offset</th><th>Phase</th><th class="text">Kind</th><th class="text">Kernel</th><th class="text">Operation</th><th class="text">Metadata</th></tr></thead><tbody></tbody></table></div></div>
</div>
</section>
</main>
<script nonce=")";

// The browser ends the script at the first closing script tag, so the script text placed before
// this piece must not contain one, even inside a string.
constexpr std::string_view kTail = R"(</script>
</body>
</html>
)";

}  // namespace

// The nonce is inserted without escaping and so must not contain a double quote. For a content
// security policy that asks for a nonce, it has to equal the one in the response's header.
std::string serve_page(std::string_view nonce) {
  std::string page;
  // Completes the tag that kHead left open: a nonce of abc gives <style nonce="abc">.
  page.append(kHead).append(nonce).append("\">");
  // The order counts: between rules of equal weight the later one wins, so the serve style can
  // override the report's.
  page.append(detail::report_css()).append(detail::serve_css());
  page.append(kBody).append(nonce).append("\">");
  // Both scripts share one element, with the common one first so that its definitions are in place
  // when the page's own code runs. The element stands at the end of the body, after the markup it
  // works on has been parsed.
  page.append(detail::common_js()).append(detail::serve_js());
  page.append(kTail);
  return page;
}

}  // namespace quarn_pictures
