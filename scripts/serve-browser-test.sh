#!/bin/sh
# Opens the page of `quarn-profile serve` in headless Chromium and checks that
# it works against the running server: the group table holds the rows of the
# default query, choosing "group by phase" changes the table and the address,
# a click on a group draws its duration histogram and lists its samples, the
# Balance view draws its heat map and a click on an occurrence there lists its
# tiles and the holder's samples, and profile texts that look like markup stay
# text. The page reports all this
# in its status element when its address ends in #check. The server must then
# end with status 0 on SIGTERM.
#
#   scripts/serve-browser-test.sh [path/to/quarn-profile]
#
# Exits 77 (skipped) when no chromium is installed, unless
# QUARN_REQUIRE_BROWSER=1 makes that a failure.
set -eu

quarn=${1:-$(dirname "$0")/../build/release/tools/quarn-profile/quarn-profile}
[ -x "$quarn" ] || { echo "serve-browser-test: no quarn-profile program at $quarn" >&2; exit 1; }

me=serve-browser-test
. "$(dirname "$0")/page-check.sh"
find_browser

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

fail() {
  echo "serve-browser-test: $*" >&2
  [ -f "$work/serve.err" ] && cat "$work/serve.err" >&2
  exit 1
}

# Two tiles, four phases; one kernel's name and one operation are markup.
cat > "$work/markup.json" <<'PROFILE'
{"clock_hz":1000000000,"tiles":[
{"physical_tile":0,"samples":[
{"step":{"local_index":0,"phase":0,"epoch":0,"operation":"<img src=x id=\"injected-op\">","kind":"compute","kernel":"<b id=\"injected\">bold</b>","metadata":[]},"start_cycle":100,"end_cycle":900},
{"step":{"local_index":1,"phase":1,"epoch":0,"operation":"L0/xchg","kind":"exchange","kernel":"copy","metadata":[]},"start_cycle":900,"end_cycle":1000},
{"step":{"local_index":2,"phase":2,"epoch":0,"operation":"L1/mm","kind":"compute","kernel":"matmul","metadata":[]},"start_cycle":1000,"end_cycle":1200},
{"step":{"local_index":3,"phase":3,"epoch":0,"operation":"L1/xchg","kind":"exchange","kernel":"copy","metadata":[]},"start_cycle":1200,"end_cycle":1300}]},
{"physical_tile":1,"samples":[
{"step":{"local_index":0,"phase":0,"epoch":0,"operation":"<img src=x id=\"injected-op\">","kind":"compute","kernel":"<b id=\"injected\">bold</b>","metadata":[]},"start_cycle":100,"end_cycle":700},
{"step":{"local_index":1,"phase":1,"epoch":0,"operation":"L0/xchg","kind":"exchange","kernel":"copy","metadata":[]},"start_cycle":700,"end_cycle":950},
{"step":{"local_index":2,"phase":2,"epoch":0,"operation":"L1/mm","kind":"compute","kernel":"matmul","metadata":[]},"start_cycle":950,"end_cycle":1100}]}
]}
PROFILE

"$quarn" serve "$work/markup.json" --port 0 > "$work/serve.out" 2> "$work/serve.err" &
server=$!
tries=0
while [ ! -s "$work/serve.out" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "the server printed no address"
  kill -0 "$server" 2>/dev/null || fail "the server ended before listening"
  sleep 0.1
done
url=$(head -n 1 "$work/serve.out")
case $url in
  http://127.0.0.1:*/\?token=*) ;;
  *) fail "unexpected address line: $url" ;;
esac

open_checked_page page "$url#check" 10000
expect_status 'data-status="ok"' "the page did not report itself ready"
expect_status 'data-check="passed"' "the page's controls misbehaved"
# Grouped by phase: four phases, and the first group's detail drawn.
expect_status 'data-group-rows="4"' "the table grouped by phase should hold 4 rows"
expect_status 'data-histogram="painted"' "the group's histogram was not drawn"
# The Balance view: four occurrences, the heat map drawn, and a click on its second
# column, phase 1, which tile 1 held (250 cycles against tile 0's 100), lists tile 1's
# sample of that phase.
expect_status 'data-rows="4"' "the balance should list 4 occurrences"
expect_status 'data-balance-map="painted"' "the balance's heat map was not drawn"
expect_status 'data-occurrence="1/0"' "the click on the heat map did not open phase 1"
expect_status 'data-holder="1"' "phase 1 should be held by tile 1"
expect_status 'data-holder-listed="yes"' "the holder's samples are not listed"
grep -q -F '<td>250</td><td>1</td>' "$work/page.dom.html" ||
  fail "the holder's sample of 250 cycles on tile 1 is not listed"
# The markup arrived as text: shown escaped, never as elements.
# (an element would be written with its tag; text has its < written as &lt;)
grep -q -F '<b id="injected"' "$work/page.dom.html" && fail "a kernel name became an element"
grep -q -F '<img' "$work/page.dom.html" && fail "an operation became an element"
grep -q -F '&lt;b id="injected"&gt;bold&lt;/b&gt;' "$work/page.dom.html" ||
  fail "the kernel name with markup is not shown as text"
no_console_lines page

kill -TERM "$server"
code=0
wait "$server" || code=$?
server=
[ "$code" -eq 0 ] || fail "the server ended with status $code on SIGTERM"
echo "serve-browser-test: passed"
