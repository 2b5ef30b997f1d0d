#!/bin/sh
# Opens the HTML pages in headless Chromium and checks that they really drew:
# the report of one profile (its group table holds the rows of the query, the
# three charts painted pixels, its controls - sorting, selecting, zooming,
# recolouring - work) and the comparison of two (its table holds the rows of
# `diff`, the chart of changes painted, sorting and choosing the figure work);
# each page reported itself ready and wrote nothing to the console. Both pages
# are checked again for a query that matches nothing, where the table holds
# only its notice.
#
#   scripts/browser-test.sh [path/to/quarn-profile [report.png [comparison.png]]]
#
# The program defaults to the release build's; the report is made from
# examples/generated.json, the comparison from it and a profile generated with
# another seed. The optional arguments save screenshots of the two pages.
# Exits 77 (skipped) when no chromium is installed, unless
# QUARN_REQUIRE_BROWSER=1 makes that a failure.
set -eu

quarn=${1:-$(dirname "$0")/../build/release/tools/quarn-profile/quarn-profile}
screenshot=${2:-}
comparison_screenshot=${3:-}
[ -x "$quarn" ] || { echo "browser-test: no quarn-profile program at $quarn" >&2; exit 1; }

me=browser-test
. "$(dirname "$0")/page-check.sh"
find_browser

fail() {
  echo "browser-test: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

example=$(dirname "$0")/../examples/generated.json
[ -f "$example" ] || fail "no example profile at $example"
cp "$example" "$work/generated.json"
"$quarn" report "$work/generated.json" --samples 8 -o "$work/report.html"
# The rows the table must hold: the same query answered as CSV, one line per group.
"$quarn" query "$work/generated.json" --format csv -o "$work/groups.csv"
tail -n +2 "$work/groups.csv" | cut -d, -f1 > "$work/names.txt"
[ -s "$work/names.txt" ] || fail "the example profile produced no groups"

"$quarn" generate --tiles 16 --samples-per-tile 625 --seed 43 -o "$work/new.json"
"$quarn" report "$work/generated.json" --compare "$work/new.json" -o "$work/diff.html"
"$quarn" diff "$work/generated.json" "$work/new.json" --format csv -o "$work/diff.csv"
tail -n +2 "$work/diff.csv" | cut -d, -f1 > "$work/diff-names.txt"
[ -s "$work/diff-names.txt" ] || fail "the comparison produced no groups"

# check_page NAME PAGE NAMES CHARTS [SCREENSHOT]: opens PAGE#check and expects
# a row for every line of NAMES and the charts CHARTS painted.
check_page() {
  name=$1 page=$2 names=$3 charts=$4 shot=${5:-}
  expected_rows=$(wc -l < "$names")
  open_checked_page "$name" "file://$page#check" 5000
  expect_status 'data-status="ok"' "the $name did not report itself ready"
  expect_status "data-rows=\"$expected_rows\"" "the $name's table should hold $expected_rows rows"
  expect_status "data-charts=\"$charts\"" "not every chart of the $name drew"
  # With #check the page also works its own controls.
  expect_status 'data-check="passed"' "the $name's controls misbehaved"
  while IFS= read -r row; do
    grep -q -F -- "$row</td>" "$work/$name.dom.html" || fail "the $name's table lacks the row \"$row\""
  done < "$names"
  no_console_lines "$name"
  if [ -n "$shot" ]; then
    "$browser" $browser_flags --user-data-dir="$work/browser-$name-shot" --virtual-time-budget=5000 \
      --screenshot="$work/$name.png" "file://$page" > /dev/null 2>&1 ||
      fail "chromium could not take the screenshot of the $name"
    cp "$work/$name.png" "$shot"
    echo "browser-test: screenshot written to $shot"
  fi
  echo "browser-test: the $name passed ($expected_rows rows)"
}

check_page report "$work/report.html" "$work/names.txt" "bars histogram timeline" "$screenshot"
# The Balance section: as many occurrences as the balance command lists with the page's cut.
"$quarn" balance "$work/generated.json" --limit 20 --format csv -o "$work/occurrences.csv"
occurrences=$(($(wc -l < "$work/occurrences.csv") - 1))
[ "$occurrences" -gt 0 ] || fail "the example profile has no phase occurrences"
expect_status "data-occurrences=\"$occurrences\"" "the report's balance should list $occurrences occurrences"
grep -q -F 'id="balance-occurrences"' "$work/report.dom.html" || fail "the report has no balance section"
check_page comparison "$work/diff.html" "$work/diff-names.txt" "changes" "$comparison_screenshot"

# Asked percentiles: a column each, after p95.
"$quarn" report "$work/generated.json" --percentiles 50,99.9 -o "$work/percentiles.html"
check_page percentiles-report "$work/percentiles.html" "$work/names.txt" "bars histogram timeline"
grep -q 'data-key="p99.9">p99.9<' "$work/percentiles-report.dom.html" ||
  fail "the report does not show the asked percentile p99.9"

"$quarn" report "$work/generated.json" --kernel no-such-kernel -o "$work/empty.html"
"$quarn" report "$work/generated.json" --compare "$work/new.json" --kernel no-such-kernel \
  -o "$work/empty-diff.html"
: > "$work/no-names.txt"
check_page empty-report "$work/empty.html" "$work/no-names.txt" "bars histogram timeline"
check_page empty-comparison "$work/empty-diff.html" "$work/no-names.txt" "changes"
for name in empty-report empty-comparison; do
  grep -q 'No sample matches the query' "$work/$name.dom.html" ||
    fail "the $name does not say that no sample matches"
done
echo "browser-test: passed"
