#!/usr/bin/env bash
# Hostile entry names never write outside the unpack folder: the unpack tool
# runs on the corpus inside a sentinel folder, and every file and folder
# around the unpack folder is the same afterwards.
# Usage: zip_slip_test.sh <unpack program>
set -euo pipefail
UNPACK=${1:?usage: $0 <unpack program>}
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../require.sh"
require_program python3 python3 "it writes the corpus"

ROOT=$(mktemp -d /tmp/lt-zipslip-XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$ROOT/outside/existing" "$ROOT/pkg"
echo sentinel > "$ROOT/outside/sentinel.txt"
echo sentinel > "$ROOT/pkg/sentinel.txt"
UNPACKED=$ROOT/pkg/unpacked

# Everything in the sentinel folder but the unpack folder: path, kind, content.
snapshot() {
  (cd "$ROOT" && find . -path ./pkg/unpacked -prune -o -printf '%p %y %s %m\n' | sort
   cd "$ROOT" && find . -path ./pkg/unpacked -prune -o -type f -print0 | sort -z | xargs -0 md5sum)
}

python3 "$HERE/make_corpus.py" "$ROOT/pkg/slip.zip" "$ROOT" > "$ROOT/pkg/expected.tsv"
before=$(snapshot)

set +e
output=$("$UNPACK" "$ROOT/pkg/slip.zip" "$UNPACKED")
code=$?
set -e
after=$(snapshot)

fail=0
if [ "$before" != "$after" ]; then
  echo "FAIL: something outside the unpack folder changed:"
  diff <(echo "$before") <(echo "$after") || true
  fail=1
fi
if [ "$code" != 1 ]; then
  echo "FAIL: exit code $code, expected 1 (some names are refused)"
  fail=1
fi
while IFS=$'\t' read -r expected name; do
  if [ "$expected" = - ]; then
    if ! grep -qF -- ": $name: " <<<"$output"; then
      echo "FAIL: '$name' was not reported as refused or failed"
      fail=1
    fi
  elif [ ! -e "$UNPACKED/$expected" ]; then
    echo "FAIL: '$name' did not arrive as '$expected'"
    fail=1
  elif [ -L "$UNPACKED/$expected" ]; then
    echo "FAIL: '$name' was made a symbolic link"
    fail=1
  fi
done < "$ROOT/pkg/expected.tsv"
if [ "$(cat "$UNPACKED/outside/dotdot.txt")" != "../../outside/dotdot.txt" ]; then
  echo "FAIL: outside/dotdot.txt does not hold its entry's content"
  fail=1
fi
# Nothing at all besides the unpack folder may hold a corpus file.
stray=$(find "$ROOT" -path "$UNPACKED" -prune -o -type f -name '*.txt' ! -name sentinel.txt -print)
if [ -n "$stray" ]; then
  echo "FAIL: files written outside: $stray"
  fail=1
fi

if [ $fail = 0 ]; then
  echo "zip slip: $(grep -c . "$ROOT/pkg/expected.tsv") hostile and plain entries, nothing written outside"
else
  echo "unpack printed:"; echo "$output"
fi
exit $fail
