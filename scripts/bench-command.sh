#!/usr/bin/env bash
# Measures the quarn-profile command on large profile files with
# /usr/bin/time: wall time and peak resident memory of the default query on
# 10 and 40 million samples, on one thread and on two. The files are made once
# in build/bench-data (2.3 and 9.1 GB): the 10M one by `generate`, the 40M one
# by repeating its tiles four times (one file, tiles numbered as in the first).
# Then the compact form: `generate` writing 100 million samples straight into
# a .qprof file (write speed, peak memory, size), and the default query on it
# with one and two jobs.
#   scripts/bench-command.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
case "$rounds" in
  '' | *[!0-9]*) echo "bench-command.sh: rounds must be a whole number, got '$rounds'" >&2; exit 2 ;;
esac

scripts/install-deps.sh build bench
cmake --preset release >/dev/null
cmake --build build/release -j2 --target quarn-profile
quarn=build/release/tools/quarn-profile/quarn-profile

data=build/bench-data
mkdir -p "$data"
if [ ! -f "$data/10m.json" ]; then
  echo "making $data/10m.json" >&2
  "$quarn" generate --tiles 1250 --samples-per-tile 8000 --seed 7 -o "$data/10m.json"
fi
if [ ! -f "$data/40m.json" ]; then
  echo "making $data/40m.json" >&2
  lines=$(grep -c '' "$data/10m.json")
  {
    head -n 1 "$data/10m.json"
    for copy in 1 2 3 4; do
      separator=","
      [ "$copy" = 4 ] && separator=""
      sed -n "2,$((lines - 1))p" "$data/10m.json" | sed "\$ s/]}\$/]}$separator/"
    done
    echo "]}"
  } > "$data/40m.json.tmp"
  mv "$data/40m.json.tmp" "$data/40m.json"
fi

printf '%-8s %-5s %10s %10s %10s %12s\n' file jobs wall_s user_s sys_s peak_rss_MB
for file in 10m 40m; do
  for jobs in 1 2; do
    for ((round = 1; round <= rounds; round++)); do
      /usr/bin/time -f "%e %U %S %M" -o "$data/time.txt" \
        "$quarn" query "$data/$file.json" --jobs "$jobs" --limit 3 >/dev/null
      read -r wall user sys rss < "$data/time.txt"
      printf '%-8s %-5s %10s %10s %10s %12d\n' "$file" "$jobs" "$wall" "$user" "$sys" $((rss / 1024))
    done
  done
done

if [ ! -f "$data/100m.qprof" ]; then
  echo "making $data/100m.qprof" >&2
  /usr/bin/time -f "%e %U %S %M" -o "$data/time.txt" \
    "$quarn" generate --tiles 1216 --samples-per-tile 82237 --seed 7 -o "$data/100m.qprof"
  read -r wall user sys rss < "$data/time.txt"
  printf 'generate 100m.qprof: wall %s s, user %s s, peak rss %d MB, %d bytes\n' \
    "$wall" "$user" $((rss / 1024)) "$(stat -c %s "$data/100m.qprof")"
fi
for jobs in 1 2; do
  for ((round = 1; round <= rounds; round++)); do
    /usr/bin/time -f "%e %U %S %M" -o "$data/time.txt" \
      "$quarn" query "$data/100m.qprof" --jobs "$jobs" --limit 3 >/dev/null
    read -r wall user sys rss < "$data/time.txt"
    printf '%-8s %-5s %10s %10s %10s %12d\n' 100m.qprof "$jobs" "$wall" "$user" "$sys" $((rss / 1024))
  done
done
