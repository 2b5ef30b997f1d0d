#!/usr/bin/env bash
# Measures the pictures and the compact generator on a 10-million-sample
# profile of the realistic shape with /usr/bin/time: wall time, CPU time and
# peak resident memory of `generate --to qprof` writing it, of `export` (its
# trace thrown away into /dev/null) and of `report` reading it.
#   scripts/bench-pictures.sh [rounds] [quarn-profile binary]
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
case "$rounds" in
  '' | *[!0-9]*) echo "bench-pictures.sh: rounds must be a whole number, got '$rounds'" >&2; exit 2 ;;
esac
quarn=${2:-}
if [ -z "$quarn" ]; then
  cmake --preset release >/dev/null
  cmake --build build/release -j2 --target quarn-profile
  quarn=build/release/tools/quarn-profile/quarn-profile
fi

data=build/bench-data
mkdir -p "$data"
profile="$data/realistic-10m.qprof"
generate=(generate --shape realistic --tiles 1250 --samples-per-tile 8000 --seed 1)

measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$data/time.txt" "$quarn" "$@" >/dev/null
  read -r wall user sys rss < "$data/time.txt"
  printf '%-9s %10s %10s %10s %12d\n' "$name" "$wall" "$user" "$sys" $((rss / 1024))
}

printf '%-9s %10s %10s %10s %12s\n' command wall_s user_s sys_s peak_rss_MB
for ((round = 1; round <= rounds; round++)); do
  measure generate "${generate[@]}" -o "$profile"
  measure export export "$profile" -o /dev/null
  measure report report "$profile" -o "$data/realistic-10m.html"
done
