#!/bin/bash
# A cross-program test whose peer program is missing must fail and say what to
# install. Runs each browser script with a PATH that has only the shell tools
# it needs before its checks, and expects exit status 1 and the package name.
#   tests/missing_peer.sh <build dir>
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
for tool in bash dirname; do ln -s "$(command -v "$tool")" "$bin/$tool"; done

status=0
for script in browser/run.sh browser-download/run.sh; do
  out=$(PATH="$bin" "$bin/bash" "$here/$script" "$1" 2>&1)
  code=$?
  if [ $code -eq 1 ] && grep -qF "install the Debian package 'chromium'" <<< "$out"; then
    echo "ok: $script without chromium: $out"
  else
    echo "FAILED: $script without chromium ended with $code: $out" >&2
    status=1
  fi
done
exit $status
