#!/bin/sh
# Opens an HTML report in headless Chromium and checks that it really drew:
# the group table holds the rows of the query, the three charts painted
# pixels, its controls (sorting, selecting, zooming, recolouring) work, and the
# page reported itself ready and wrote nothing to the console.
#
#   scripts/browser-test.sh [path/to/quarn-profile [screenshot.png]]
#
# The program defaults to the release build's; the report is made from
# examples/generated.json. Exits 77 (skipped) when no chromium is installed,
# unless QUARN_REQUIRE_BROWSER=1 makes that a failure.
set -eu

quarn=${1:-$(dirname "$0")/../build/release/tools/quarn-profile/quarn-profile}
screenshot=${2:-}
[ -x "$quarn" ] || { echo "browser-test: no quarn-profile program at $quarn" >&2; exit 1; }

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  if [ "${QUARN_REQUIRE_BROWSER:-0}" = 1 ]; then
    echo "browser-test: chromium is not installed (apt-get install chromium)" >&2
    exit 1
  fi
  echo "browser-test: chromium is not installed; skipping"
  exit 77
fi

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
expected_rows=$(wc -l < "$work/names.txt")
[ "$expected_rows" -gt 0 ] || fail "the example profile produced no groups"

# Flags that keep the browser from reaching the network or any profile of its own.
set -- --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --hide-scrollbars --window-size=1400,1900

"$browser" "$@" --user-data-dir="$work/browser-dom" --enable-logging=stderr --v=0 \
  --virtual-time-budget=5000 --dump-dom "file://$work/report.html#check" \
  > "$work/dom.html" 2> "$work/browser.log" || fail "chromium failed: $(tail -5 "$work/browser.log")"

status=$(grep -o '<p id="status"[^>]*>[^<]*' "$work/dom.html" || true)
[ -n "$status" ] || fail "the page has no status element"
echo "browser-test: $status"
case $status in
  *'data-status="ok"'*) ;;
  *) fail "the page did not report itself ready: $status" ;;
esac
case $status in
  *"data-rows=\"$expected_rows\""*) ;;
  *) fail "the table should hold $expected_rows rows: $status" ;;
esac
case $status in
  *'data-charts="bars histogram timeline"'*) ;;
  *) fail "not every chart drew: $status" ;;
esac
# With #check the page also sorts, selects a row, zooms and recolours itself.
case $status in
  *'data-check="passed"'*) ;;
  *) fail "the page's controls misbehaved: $status" ;;
esac
while IFS= read -r name; do
  grep -q -F -- "$name</td>" "$work/dom.html" || fail "the table lacks the row \"$name\""
done < "$work/names.txt"
# The page logs nothing itself: any console line is an error, a refused
# request or an exception.
if grep -q ':CONSOLE' "$work/browser.log"; then
  grep ':CONSOLE' "$work/browser.log" >&2
  fail "the page wrote to the console"
fi

if [ -n "$screenshot" ]; then
  "$browser" "$@" --user-data-dir="$work/browser-shot" --virtual-time-budget=5000 \
    --screenshot="$work/shot.png" "file://$work/report.html" > /dev/null 2>&1 ||
    fail "chromium could not take the screenshot"
  cp "$work/shot.png" "$screenshot"
  echo "browser-test: screenshot written to $screenshot"
fi
echo "browser-test: passed ($expected_rows rows)"
