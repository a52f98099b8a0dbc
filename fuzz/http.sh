#!/usr/bin/env bash
# Fuzzes the bridge's request parser: fuzz/http.sh [seconds] (default 60).
# Builds with clang's libFuzzer, address and undefined-behaviour sanitizers;
# needs Debian's clang and libclang-rt-14-dev. Not part of CI.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_TO_RUN=${1:-60}
OUT=$(fuzz_out http)

fuzz_build "$OUT/http_parser_fuzz" \
  "$ROOT/fuzz/http_parser_fuzz.cpp" \
  "$ROOT/webbridge/server/http_parser.cpp" \
  "$ROOT/webbridge/server/http_params.cpp"

# Tokens the parser looks for, so mutations reach past the first comparisons.
cat > "$OUT/http.dict" <<'DICT'
"GET "
"POST "
"HTTP/"
" HTTP"
"\x0d\x0a"
"\x0d\x0a\x0d\x0a"
": "
"Content-Length: "
"?"
"="
"&"
"-"
"2147483647"
DICT

# New inputs go to the build folder; the starting corpus in the repository stays as it is.
"$OUT/http_parser_fuzz" -max_total_time="$SECONDS_TO_RUN" -dict="$OUT/http.dict" \
  -artifact_prefix="$OUT/" -print_final_stats=1 \
  "$OUT/corpus" "$ROOT/fuzz/corpus/http"
