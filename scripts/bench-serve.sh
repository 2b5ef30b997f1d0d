#!/bin/sh
# Measures `quarn-profile serve` on a profile of 10 million samples: the
# server's resident memory once it holds the profile, and the latency at the
# API (curl's total time, the median of several runs) of the default query
# and of a kernel filter; then the default query again with each crowd of
# useless clients in place (scripts/serve-crowd.py: 64 silent connections, 16
# dripping requests, 16 stalled bodies, 8 kept-alive idle connections), each
# beside a measure without it taken just before, and their ratio. The profile
# is generated once into build/bench-data as a compact file (10m.qprof).
#
#   scripts/bench-serve.sh [path/to/quarn-profile]
set -eu

quarn=${1:-$(dirname "$0")/../build/release/tools/quarn-profile/quarn-profile}
[ -x "$quarn" ] || { echo "bench-serve: no quarn-profile program at $quarn" >&2; exit 1; }
data=$(dirname "$0")/../build/bench-data
mkdir -p "$data"
profile=$data/10m.qprof
if [ ! -f "$profile" ]; then
  "$quarn" generate --tiles 1250 --samples-per-tile 8000 --seed 7 -o "$profile"
fi

work=$(mktemp -d)
server=
crowd=
cleanup() {
  [ -n "$crowd" ] && kill "$crowd" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

start=$(date +%s.%N)
"$quarn" serve "$profile" --port 0 > "$work/serve.out" 2> "$work/serve.err" &
server=$!
while [ ! -s "$work/serve.out" ]; do
  kill -0 "$server" 2>/dev/null || { cat "$work/serve.err" >&2; exit 1; }
  sleep 0.05
done
ready=$(date +%s.%N)
url=$(head -n 1 "$work/serve.out")
base=${url%%/\?token=*}
token=${url##*token=}
printf 'serve: loaded and listening after %.2f s\n' "$(echo "$ready - $start" | bc)"
grep -E 'VmRSS|VmHWM' "/proc/$server/status" | awk '{printf "serve: %s %.0f MB\n", $1, $2 / 1024}'

# The server's CPU time so far (user + system), in clock ticks.
cpu_ticks() {
  awk '{print $14 + $15}' "/proc/$server/stat"
}
ticks_per_second=$(getconf CLK_TCK)

# median_ms PARAMETERS: the median of 9 requests' total time, in milliseconds,
# then the server's CPU time per request: on a loaded machine the wall time
# also counts the time the server waited for a core. A request unanswered
# after 10 s counts as 10 s.
median_ms() {
  before=$(cpu_ticks)
  wall=$(for run in 1 2 3 4 5 6 7 8 9; do
    curl -s -m 10 -o /dev/null -w '%{time_total}\n' -H "X-Quarn-Token: $token" \
      "$base/api/query?$1" || true
  done | sort -n | sed -n 5p | awk '{printf "%.1f", $1 * 1000}')
  after=$(cpu_ticks)
  cpu=$(echo "$before $after $ticks_per_second" | awk '{printf "%.1f", ($2 - $1) * 1000 / $3 / 9}')
  printf '%s ms wall (median of 9), %s ms CPU per request' "$wall" "$cpu"
}
kernel=$(curl -s -H "X-Quarn-Token: $token" "$base/api/query?limit=1" |
  sed -n 's/^ *"name": "\(.*\)",$/\1/p' | head -n 1)
echo "serve: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "serve: default query: $(median_ms '')"
echo "serve: kernel=$kernel: $(median_ms "kernel=$kernel")"
echo "serve: group_by=phase&sample_limit=10: $(median_ms 'group_by=phase&sample_limit=10')"
grep -E 'VmRSS|VmHWM' "/proc/$server/status" | awk '{printf "serve: after the queries %s %.0f MB\n", $1, $2 / 1024}'

# The default query with each crowd in place, beside the figure without it
# taken just before; the crowd reconnects whatever the server closes.
port=${base##*:}
for kind_count in "silent 64" "drip 16" "body 16" "keepalive 8"; do
  alone=$(median_ms '')
  # shellcheck disable=SC2086
  python3 "$(dirname "$0")/serve-crowd.py" "$port" "$token" $kind_count &
  crowd=$!
  sleep 2
  crowded=$(median_ms '')
  kill "$crowd"
  wait "$crowd" 2>/dev/null || true
  crowd=
  echo "serve: default query alone: $alone; with $kind_count in place: $crowded;" \
    "ratio $(echo "${crowded%% *} ${alone%% *}" | awk '{printf "%.2f", $1 / $2}')"
done
