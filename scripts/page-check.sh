# What the browser tests share, sourced by them: finding chromium, the flags
# that keep it off the network and away from any profile of its own, opening
# a page at its #check address and reading the status element the page
# writes there, and the rule that a page logs nothing to the console.
# The sourcing script sets `me` (its name in messages) and `work` (a scratch
# folder) and defines fail().

# Sets `browser`, or exits 77 (skipped) when no chromium is installed, unless
# QUARN_REQUIRE_BROWSER=1 makes that a failure.
find_browser() {
  browser=$(command -v chromium || command -v chromium-browser || true)
  [ -n "$browser" ] && return 0
  if [ "${QUARN_REQUIRE_BROWSER:-0}" = 1 ]; then
    echo "$me: chromium is not installed (apt-get install chromium)" >&2
    exit 1
  fi
  echo "$me: chromium is not installed; skipping"
  exit 77
}

browser_flags="--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --hide-scrollbars --window-size=1400,1900"

# open_checked_page NAME URL BUDGET_MS: loads URL (ending in #check) for up to
# BUDGET_MS of virtual time, keeps its DOM in $work/NAME.dom.html and its log
# in $work/NAME.log, and sets `status` to the page's status element.
open_checked_page() {
  # shellcheck disable=SC2086 # the flags are words
  "$browser" $browser_flags --user-data-dir="$work/browser-$1" --enable-logging=stderr --v=0 \
    --virtual-time-budget="$3" --dump-dom "$2" \
    > "$work/$1.dom.html" 2> "$work/$1.log" ||
    fail "chromium failed on the $1: $(tail -5 "$work/$1.log")"
  status=$(grep -o '<p id="status"[^>]*>[^<]*' "$work/$1.dom.html" || true)
  [ -n "$status" ] || fail "the $1 has no status element"
  echo "$me: $1: $status"
}

# expect_status TEXT PROBLEM: fails with PROBLEM unless the status holds TEXT.
expect_status() {
  case $status in
    *"$1"*) ;;
    *) fail "$2: $status" ;;
  esac
}

# no_console_lines NAME: the page logs nothing itself, so any console line is
# an error, a refused request or an exception.
no_console_lines() {
  if grep -q ':CONSOLE' "$work/$1.log"; then
    grep ':CONSOLE' "$work/$1.log" >&2
    fail "the $1 wrote to the console"
  fi
}
