#!/usr/bin/env bash
# Fuzzes the delta patch reader: fuzz/delta.sh [seconds] (default 60).
# Builds with clang's libFuzzer, address and undefined-behaviour sanitizers;
# needs Debian's clang, libclang-rt-14-dev and zlib1g-dev. Starts from
# patches made against the fuzzer's old file (fuzz/patch_fuzz_seeds.cpp).
# Not part of CI.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_TO_RUN=${1:-60}
OUT=$(fuzz_out delta)

DELTA_SOURCES=(
  "$ROOT/update/delta/content_hash.cpp"
  "$ROOT/update/delta/patch_format.cpp"
  "$ROOT/update/delta/patch_maker.cpp"
  "$ROOT/update/delta/patch_applier.cpp"
  "$ROOT/platform/inflate.cpp"
  "$ROOT/platform/file_io_posix.cpp"
  "$ROOT/platform/positional_file_linux.cpp"
  "$ROOT/platform/staged_file.cpp"
  "$ROOT/platform/staged_file_posix.cpp"
  "$ROOT/platform/system_error_posix.cpp"
  "$ROOT/platform/unique_fd_posix.cpp"
)
fuzz_build "$OUT/patch_applier_fuzz" "$ROOT/fuzz/patch_applier_fuzz.cpp" "${DELTA_SOURCES[@]}" -lz
clang++ -std=c++20 -O1 -I"$ROOT" "$ROOT/fuzz/patch_fuzz_seeds.cpp" "${DELTA_SOURCES[@]}" -lz -o "$OUT/patch_fuzz_seeds"
mkdir -p "$OUT/seeds"
"$OUT/patch_fuzz_seeds" "$OUT/seeds"

# The magic and the numbers the reader branches on.
cat > "$OUT/delta.dict" <<'DICT'
"LTDP\x01\x00\x00\x00"
"\x00\x00\x01\x00\x00\x00\x00\x00"
"\xff\xff\xff\xff\xff\xff\xff\xff\x01"
"\x80\x80\x80\x80\x80\x80\x80\x80\x80\x02"
DICT

"$OUT/patch_applier_fuzz" -max_total_time="$SECONDS_TO_RUN" -dict="$OUT/delta.dict" \
  -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix="$OUT/" -print_final_stats=1 \
  "$OUT/corpus" "$OUT/seeds"
