#!/usr/bin/env bash
# Fuzzes the updater's ZIP reader: fuzz/zip.sh [seconds] (default 60).
# Builds with clang's libFuzzer, address and undefined-behaviour sanitizers;
# needs Debian's clang, libclang-rt-14-dev and zlib1g-dev. Starts from
# fuzz/corpus/zip (archives made by Info-ZIP zip). Not part of CI.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_TO_RUN=${1:-60}
OUT=$(fuzz_out zip)

fuzz_build "$OUT/zip_reader_fuzz" \
  "$ROOT/fuzz/zip_reader_fuzz.cpp" \
  "$ROOT/update/install/zip_reader.cpp" \
  "$ROOT/update/install/entry_name.cpp" \
  "$ROOT/platform/inflate.cpp" \
  "$ROOT/base/codepage.cpp" \
  "$ROOT/common/text/utf8.cpp" \
  "$ROOT/platform/code_page_iconv.cpp" \
  "$ROOT/platform/system_locale_posix.cpp" \
  -lz

# The record signatures and extra-field ids the reader branches on.
cat > "$OUT/zip.dict" <<'DICT'
"PK\x03\x04"
"PK\x01\x02"
"PK\x05\x06"
"PK\x06\x06"
"PK\x06\x07"
"PK\x07\x08"
"\x01\x00\x08\x00"
"\x01\x00\x18\x00"
"\x0a\x00\x20\x00"
"UT\x05\x00\x01"
"up"
"\xff\xff\xff\xff"
"/../"
"..\\"
"C:"
DICT

"$OUT/zip_reader_fuzz" -max_total_time="$SECONDS_TO_RUN" -dict="$OUT/zip.dict" \
  -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix="$OUT/" -print_final_stats=1 \
  "$OUT/corpus" "$ROOT/fuzz/corpus/zip"
