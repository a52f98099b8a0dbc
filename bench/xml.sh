#!/usr/bin/env bash
# The XML reader against pugixml on a generated document of tens of MB, both in
# one process with the runs interleaved; prints medians and ratios.
# Usage: bench/xml.sh <build-folder>   (XML_BENCH_MB, XML_BENCH_RUNS: defaults 40, 5)
# Needs Debian's libpugixml-dev at configure time.
set -euo pipefail
BUILD=${1:?usage: $0 <build-folder>}
cmake --build "$BUILD" --target xml_bench >/dev/null || {
  echo "xml: no xml_bench target (is libpugixml-dev installed? reconfigure $BUILD)" >&2
  exit 1
}
"$BUILD/bench/xml_bench" "${XML_BENCH_MB:-40}" "${XML_BENCH_RUNS:-5}"
