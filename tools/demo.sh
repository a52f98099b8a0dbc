#!/usr/bin/env bash
# The demo: a private machine root, and what the build can show in it so far.
set -euo pipefail
BUILD=${1:-build}
SRC=$(cd "$(dirname "$0")/.." && pwd)
ROOT=$(mktemp -d /tmp/lumitrack-demo.XXXXXX)
export LUMITRACK_SYSROOT=$ROOT
trap 'rm -rf "$ROOT"' EXIT

echo "== machine root: $ROOT"
echo "== the updater's XML reader on a manifest:"
manifest=$(ls "$SRC"/tests/xml_corpus/well_formed/*manifest*.xml 2>/dev/null | head -1 || true)
if [ -n "$manifest" ]; then
  sed 's/^/   /' "$manifest" | head -12
  printf '   -> '; "$BUILD/update/config/xml_check" "$manifest"
fi
echo
echo "Not there yet: the update flow (check, download, install) and the bridge."
echo "This demo will run a whole update against the reference server once they exist."
