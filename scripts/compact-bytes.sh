#!/usr/bin/env bash
# Checks that two builds of quarn-profile write the same compact files byte for byte: every
# generator shape at a few small sizes (one sample, one chunk, several chunks), and the
# benchmarks' profile of one million samples, generated and converted from JSON.
#   scripts/compact-bytes.sh OLD_QUARN_PROFILE NEW_QUARN_PROFILE
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_QUARN_PROFILE NEW_QUARN_PROFILE" >&2
  exit 2
fi
old=$1
new=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

different=0
compare() {  # name, then the arguments of the command that writes $work/<build>.qprof
  local name=$1
  shift
  "$old" "${@/OUT/$work/old.qprof}"
  "$new" "${@/OUT/$work/new.qprof}"
  if cmp -s "$work/old.qprof" "$work/new.qprof"; then
    echo "same: $name"
  else
    echo "DIFFERENT: $name"
    different=1
  fi
}

for shape in short realistic adversarial; do
  for size in "2 1" "3 700" "40 2000"; do
    read -r tiles samples <<<"$size"
    compare "$shape, $tiles x $samples" generate --shape "$shape" --tiles "$tiles" \
      --samples-per-tile "$samples" --seed 3 -o OUT
  done
done
compare "1000 x 1000, seed 7" generate --tiles 1000 --samples-per-tile 1000 --seed 7 -o OUT
"$old" generate --tiles 1000 --samples-per-tile 1000 --seed 7 -o "$work/profile.json"
compare "1000 x 1000, seed 7, converted from JSON" convert "$work/profile.json" -o OUT
exit "$different"
