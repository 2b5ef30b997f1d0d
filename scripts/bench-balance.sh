#!/bin/sh
# Measures the balance on the realistic profile of 10 million samples, as a
# compact file in build/bench-data (generated once):
#  - `balance` against the default `query`, whole processes on the same file
#    with --jobs 2, alternated: CPU seconds of each and their ratio per pair;
#  - `serve` holding the profile: the latency (curl's total time, median of
#    several runs) and the server's CPU time per request of the default query,
#    the balance, its binned matrix (240 x 1,200 bins, a screenful) and one
#    occurrence (the most idle), asked in turn, each round a question of its
#    own (the matrix and the occurrence then find the round's balance tally
#    kept, as the page's requests do); then the Balance view as the page opens
#    it, the balance and its matrix asked at once for a new question (its CPU
#    column is not measured: 0).
#
#   scripts/bench-balance.sh [path/to/quarn-profile] [ROUNDS]
set -eu

quarn=${1:-$(dirname "$0")/../build/release/tools/quarn-profile/quarn-profile}
rounds=${2:-7}
[ -x "$quarn" ] || { echo "bench-balance: no quarn-profile program at $quarn" >&2; exit 1; }
data=$(dirname "$0")/../build/bench-data
mkdir -p "$data"
profile=$data/10m-realistic.qprof
if [ ! -f "$profile" ]; then
  "$quarn" generate --shape realistic --tiles 1250 --samples-per-tile 8000 --seed 7 -o "$profile"
fi

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

# CPU seconds (user + system) of one whole run.
cpu_of() {
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
for round in 1 2 3; do
  query=$(cpu_of "$quarn" query "$profile" --jobs 2 --format json)
  balance=$(cpu_of "$quarn" balance "$profile" --jobs 2 --format json)
  echo "round $round: query $query s, balance $balance s CPU, ratio $(echo "$balance $query" | awk '{ printf "%.2f", $1 / $2 }')"
done

"$quarn" serve "$profile" --port 0 >"$work/serve.out" 2>"$work/serve.err" &
server=$!
while [ ! -s "$work/serve.out" ]; do
  kill -0 "$server" 2>/dev/null || { cat "$work/serve.err" >&2; exit 1; }
  sleep 0.05
done
url=$(head -n 1 "$work/serve.out")
base=${url%%/\?token=*}
token=${url##*token=}
curl -s "$base/api/balance?token=$token&sort_by=idle&limit=1" >"$work/top.json"
occurrence=$(python3 -c "
import json
top = json.load(open('$work/top.json'))['occurrences'][0]
print('phase=%d&epoch=%d' % (top['phase'], top['epoch']))")

routes="query:/api/query? balance:/api/balance? matrix:/api/balance/matrix?tile_bins=240&occurrence_bins=1200& occurrence:/api/balance/occurrence?$occurrence&"
ticks=$(getconf CLK_TCK)
# The parameters of round N: every tile admitted, but a question not asked in
# an earlier round, so that no round finds the balance's first round kept.
fresh() {
  echo "tiles=0-$((100000 + $1))&token=$token"
}
for round in $(seq "$rounds"); do
  for route in $routes; do
    name=${route%%:*}
    path=${route#*:}
    before=$(awk '{ print $14 + $15 }' "/proc/$server/stat")
    seconds=$(curl -s -o "$work/$name.json" -w '%{time_total}' "$base${path}$(fresh "$round")")
    after=$(awk '{ print $14 + $15 }' "/proc/$server/stat")
    echo "$name $seconds $((after - before))" >>"$work/times"
  done
done
# The view as the page opens it: the balance and its matrix asked at once,
# timed until both have come.
for round in $(seq "$rounds"); do
  start=$(date +%s.%N)
  curl -s -o /dev/null "$base/api/balance?$(fresh "$((rounds + round))")" &
  first=$!
  curl -s -o /dev/null "$base/api/balance/matrix?tile_bins=240&occurrence_bins=1200&$(fresh "$((rounds + round))")"
  wait "$first"
  echo "view $(echo "$start $(date +%s.%N)" | awk '{ printf "%.3f", $2 - $1 }') 0" >>"$work/times"
done
for route in $routes view:; do
  name=${route%%:*}
  grep "^$name " "$work/times" | sort -k2 -n | awk -v name="$name" -v ticks="$ticks" '
    { wall[NR] = $2; cpu += $3 }
    END {
      printf "%-10s median %.0f ms (min %.0f, max %.0f) over %d; server CPU %.0f ms a request\n",
             name, wall[int((NR + 1) / 2)] * 1000, wall[1] * 1000, wall[NR] * 1000, NR,
             cpu / NR * 1000 / ticks
    }'
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
