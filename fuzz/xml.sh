#!/usr/bin/env bash
# Fuzzes the updater's XML reader: fuzz/xml.sh [seconds] (default 60).
# Builds with clang's libFuzzer, address and undefined-behaviour sanitizers;
# needs Debian's clang and libclang-rt-14-dev. Starts from tests/xml_corpus.
# Not part of CI.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_TO_RUN=${1:-60}
OUT=$(fuzz_out xml)

fuzz_build "$OUT/xml_document_fuzz" \
  "$ROOT/fuzz/xml_document_fuzz.cpp" \
  "$ROOT"/update/xml/xml_document.cpp \
  "$ROOT"/update/xml/xml_element_index.cpp \
  "$ROOT"/update/xml/xml_entities.cpp \
  "$ROOT"/update/xml/xml_node_scanner.cpp \
  "$ROOT/base/codepage.cpp" \
  "$ROOT/common/text/utf8.cpp" \
  "$ROOT/platform/system_locale_posix.cpp"

# Markup the scanner branches on, so mutations reach every kind of node.
cat > "$OUT/xml.dict" <<'DICT'
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
"<!--"
"-->"
"<![CDATA["
"]]>"
"<!DOCTYPE"
"</"
"/>"
"?>"
"&amp;"
"&lt;"
"&#x"
"&#"
"a='"
"n=\""
DICT

# Starting inputs: the corpus files (inputs up to 256 KiB); new inputs go to the build folder.
"$OUT/xml_document_fuzz" -max_total_time="$SECONDS_TO_RUN" -dict="$OUT/xml.dict" \
  -max_len=262144 -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix="$OUT/" -print_final_stats=1 \
  "$OUT/corpus" "$ROOT/tests/xml_corpus/well_formed" "$ROOT/tests/xml_corpus/malformed"
