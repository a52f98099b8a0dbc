#!/usr/bin/env bash
# MD5 of a 1 GiB file: our Md5FileHex against `openssl md5` and `md5sum`, timed
# in the same run, file in the page cache, runs interleaved. Prints the median
# time of each and the ratios ours / peer (below 1 means ours is faster).
# Usage: bench/md5.sh <build-folder>   (MD5_BENCH_RUNS sets the runs, default 5)
set -euo pipefail
BUILD=${1:?usage: $0 <build-folder>}
RUNS=${MD5_BENCH_RUNS:-5}
SIZE_MIB=1024
cmake --build "$BUILD" --target md5_bench >/dev/null
OURS=$BUILD/bench/md5_bench

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FILE=$WORK/data.bin
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$FILE"
cat "$FILE" >/dev/null
EXPECTED=$(md5sum "$FILE" | cut -d' ' -f1)

declare -A TIMES
# Runs one tool, checks its digest, appends its seconds to TIMES[name].
run() {
  local name=$1; shift
  local start end digest
  start=$(date +%s%N)
  digest=$("$@" | grep -o '^[0-9a-f]\{32\}')
  end=$(date +%s%N)
  if [ "$digest" != "$EXPECTED" ]; then echo "md5: $name gave '$digest', expected $EXPECTED" >&2; exit 1; fi
  TIMES[$name]+="$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }') "
}

for ((i = 1; i <= RUNS; i++)); do
  run ours "$OURS" "$FILE"
  run openssl openssl md5 -r "$FILE"
  run md5sum md5sum "$FILE"
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "md5 of ${SIZE_MIB} MiB, $RUNS runs each (seconds)"
for name in ours openssl md5sum; do
  printf '  %-8s median %6.3f  runs: %s\n' "$name" "$(median "${TIMES[$name]}")" "${TIMES[$name]}"
done
OURS_MEDIAN=$(median "${TIMES[ours]}")
for peer in openssl md5sum; do
  awk -v a="$OURS_MEDIAN" -v b="$(median "${TIMES[$peer]}")" -v p="$peer" \
    'BEGIN { printf "  ratio ours / %-8s %.3f  (%.0f MiB/s vs %.0f MiB/s)\n", p, a / b, '"$SIZE_MIB"' / a, '"$SIZE_MIB"' / b }'
done
