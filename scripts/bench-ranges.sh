#!/usr/bin/env bash
# Measures what a wide --tile or --phase range costs against a narrow one,
# with /usr/bin/time on a compact profile of 10 million samples of the
# realistic shape (made once in build/bench-data, 31 MB; its phases run from
# 0 to 357). Each pair of queries matches the same samples, one with ranges
# written out to the numbers present, the other with ranges up to 2^32 - 1, so
# that their peak resident memory and time differ by the filter alone; the
# wide one should stay within 10% of the narrow one's memory. (The pair a new
# user would try, --phase 0-100 against --phase 0-10000000, matches 29% and
# 100% of the samples: each is in a pair of its own below.)
#   scripts/bench-ranges.sh [rounds] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
jobs=${2:-1}
for value in "$rounds" "$jobs"; do
  case "$value" in
    '' | *[!0-9]*) echo "bench-ranges.sh: rounds and jobs must be whole numbers, got '$value'" >&2; exit 2 ;;
  esac
done

cmake --preset release >/dev/null
cmake --build build/release -j2 --target quarn-profile
quarn=build/release/tools/quarn-profile/quarn-profile

data=build/bench-data
profile=$data/10m-realistic.qprof
mkdir -p "$data"
if [ ! -f "$profile" ]; then
  echo "making $profile" >&2
  "$quarn" generate --shape realistic --tiles 1250 --samples-per-tile 8000 --seed 7 -o "$profile"
fi

# name|options, in pairs: narrow, then wide.
pairs=(
  "no filter|"
  "--tile 0-4294967295|--tile 0-4294967295"
  "--phase 0-357|--phase 0-357"
  "--phase 0-10000000|--phase 0-10000000"
  "--phase 100-357|--phase 100-357"
  "--phase 100-4294967295|--phase 100-4294967295"
  "--phase 0-100|--phase 0-100"
  "--phase 0-100,1000-4294967295|--phase 0-100,1000-4294967295"
)

# Prints the largest peak RSS (KB) and the smallest wall time of the rounds.
measure() {
  local best_rss=0 best_wall=""
  for ((round = 1; round <= rounds; round++)); do
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %M" -o "$data/time.txt" \
      "$quarn" query "$profile" --jobs "$jobs" --limit 3 $1 >/dev/null
    read -r wall rss < "$data/time.txt"
    ((rss > best_rss)) && best_rss=$rss
    if [ -z "$best_wall" ] || awk "BEGIN { exit !($wall < $best_wall) }"; then best_wall=$wall; fi
  done
  echo "$best_rss $best_wall"
}

printf '%-34s %8s %12s %8s\n' query wall_s peak_rss_MB "vs_narrow"
narrow_rss=0
for ((index = 0; index < ${#pairs[@]}; index++)); do
  IFS='|' read -r name options <<< "${pairs[$index]}"
  read -r rss wall <<< "$(measure "$options")"
  if ((index % 2 == 0)); then
    narrow_rss=$rss
    printf '%-34s %8s %12.1f\n' "$name" "$wall" "$(awk "BEGIN { print $rss / 1024 }")"
  else
    printf '%-34s %8s %12.1f %+7.1f%%\n' "$name" "$wall" "$(awk "BEGIN { print $rss / 1024 }")" \
      "$(awk "BEGIN { print ($rss - $narrow_rss) * 100 / $narrow_rss }")"
  fi
done
