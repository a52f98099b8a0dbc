#!/usr/bin/env bash
# Fuzzes the delta package's list reader: fuzz/delta_list.sh [seconds]
# (default 60). Builds with clang's libFuzzer, address and undefined-behaviour
# sanitizers; needs Debian's clang and libclang-rt-14-dev. Starts from a list
# of every kind. Not part of CI.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_TO_RUN=${1:-60}
OUT=$(fuzz_out delta_list)

fuzz_build "$OUT/delta_list_fuzz" "$ROOT/fuzz/delta_list_fuzz.cpp" "$ROOT/update/delta/delta_list.cpp"

mkdir -p "$OUT/seeds"
A=$(printf 'a%.0s' {1..64})
B=$(printf 'b%.0s' {1..64})
printf 'LTDL 1\nedition 7\nfrom 3.0.0.1\nto 3.0.0.2\npatch %s %s 2097152 bin/Main.exe\nwhole - %s 0 data/new.ini\nsame %s %s 5 lang/zh-CN.txt\n' \
  "$A" "$B" "$A" "$B" "$B" > "$OUT/seeds/list"

cat > "$OUT/delta_list.dict" <<'DICT'
"LTDL 1\x0a"
"edition "
"from "
"to "
"patch "
"whole - "
"same "
"../"
"/"
"\x0a"
DICT

"$OUT/delta_list_fuzz" -max_total_time="$SECONDS_TO_RUN" -dict="$OUT/delta_list.dict" \
  -max_len=4096 -timeout=20 -artifact_prefix="$OUT/" -print_final_stats=1 \
  "$OUT/corpus" "$OUT/seeds"
