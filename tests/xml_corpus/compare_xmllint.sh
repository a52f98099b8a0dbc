#!/usr/bin/env bash
# compare_xmllint.sh <build dir>: runs the reader (xml_check) and
# `xmllint --noout` (Debian libxml2-utils) over every document of this corpus
# and prints the files where the two verdicts differ, with both answers.
set -uo pipefail
BUILD=${1:?usage: compare_xmllint.sh <build dir>}
HERE=$(cd "$(dirname "$0")" && pwd)
CHECK="$BUILD/update/xml/xml_check"
[ -x "$CHECK" ] || { echo "no $CHECK: build the xml_check target first" >&2; exit 2; }
command -v xmllint >/dev/null || { echo "xmllint missing: apt-get install libxml2-utils" >&2; exit 2; }

total=0
differ=0
while IFS= read -r -d '' f; do
  total=$((total + 1))
  ours=$("$CHECK" "$f")
  if lint=$(xmllint --noout "$f" 2>&1); then lint_ok=ok; else lint_ok=error; fi
  if [ "$ours" = ok ]; then ours_ok=ok; else ours_ok=error; fi
  if [ "$ours_ok" != "$lint_ok" ]; then
    differ=$((differ + 1))
    echo "${f#"$HERE"/}"
    echo "  reader:  $ours"
    echo "  xmllint: $( [ "$lint_ok" = ok ] && echo ok || echo "$lint" | head -1)"
  fi
done < <(find "$HERE/well_formed" "$HERE/malformed" -type f -print0 | sort -z)
echo "$differ of $total files differ"
