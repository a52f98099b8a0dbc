#!/usr/bin/env bash
# Fuzzes the registry's .reg text format: fuzz/reg.sh [seconds] (default 60).
# Builds with clang's libFuzzer, address and undefined-behaviour sanitizers;
# needs Debian's clang and libclang-rt-14-dev. Starts from fuzz/corpus/reg
# (a regedit export in UTF-16, a hand-written UTF-8 file, removal lines and
# continued hex data). Not part of CI.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_TO_RUN=${1:-60}
OUT=$(fuzz_out reg)

fuzz_build "$OUT/registry_text_fuzz" \
  "$ROOT/fuzz/registry_text_fuzz.cpp" \
  "$ROOT/platform/registry_text.cpp" \
  "$ROOT/common/text/ascii.cpp" \
  "$ROOT/common/text/utf8.cpp"

# The words and marks the parser branches on.
cat > "$OUT/reg.dict" <<'DICT'
"Windows Registry Editor Version 5.00"
"REGEDIT4"
"[HKEY_LOCAL_MACHINE\\"
"[HKEY_CURRENT_USER\\"
"[-HKLM\\"
"[HKCU\\"
"\xff\xfe"
"\xef\xbb\xbf"
"=dword:"
"=hex:"
"=hex(7):"
"=hex(2):"
",\\\x0a"
"@="
"=-"
"\\\""
DICT

"$OUT/registry_text_fuzz" -max_total_time="$SECONDS_TO_RUN" -dict="$OUT/reg.dict" \
  -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix="$OUT/" -print_final_stats=1 \
  "$OUT/corpus" "$ROOT/fuzz/corpus/reg"
