#!/usr/bin/env bash
# The demo: a private machine root with a suite installed by the stand-ins, a
# reference update server with a newer release, and the programs at work.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
ROOT=$(mktemp -d /tmp/lumitrack-demo.XXXXXX)
export LUMITRACK_SYSROOT=$ROOT
SERVER_PID=
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; rm -rf "$ROOT"; }
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }

SUITE="$ROOT/drives/c/Program Files/Zu ZE Zivud"
step "machine root $ROOT: install the Zu edition 3.0.0.0 (stand-in programs)"
mkdir -p "$ROOT/drives/c"
printf "[System]\r\nWindowsVersion=6.1\r\n" > "$ROOT/machine.ini"   # a Windows 7 machine
"$BUILD/tools/suite-sim/suite-sim" install --root "$ROOT" --edition 1 --dir "$SUITE" --version 3.0.0.0
ls "$SUITE" | indent

step "publish release 3.1.0.0 on the reference update server"
mkdir -p "$ROOT/release/Bin"
printf 'new suite files\n' > "$ROOT/release/Bin/readme.txt"
cp "$BUILD/tools/suite-sim/suite-sim" "$ROOT/release/Setup.exe"
printf '<html><body><h1>3.1.0.0</h1><ul><li>更稳定的连接</li><li>Faster downloads</li></ul></body></html>' \
  > "$ROOT/changelog.html"
"$BUILD/tools/update-server/update-server" publish --root "$ROOT/server" --edition 1 --version 3.1.0.0 \
  --from-folder "$ROOT/release" --changelog "$ROOT/changelog.html" --p2p 0 | indent
"$BUILD/tools/update-server/update-server" serve --root "$ROOT/server" --port 0 > "$ROOT/server.out" 2>&1 &
SERVER_PID=$!
for _ in $(seq 50); do grep -q 'listening on' "$ROOT/server.out" && break; sleep 0.1; done
URL=$(sed -n 's/.*listening on //p' "$ROOT/server.out")
echo "   serving on $URL"

step "the updater's check, run from the suite folder (Servers.ini points at the server)"
printf '[1]\r\nUpdateServer=%s\r\n' "$URL" > "$SUITE/Servers.ini"
cp "$BUILD/tools/update-check/update-check" "$SUITE/"
mkdir -p "$SUITE/Logs"
"$SUITE/update-check" | indent || true
echo "   -- its log, $SUITE/Logs/update.txt:"
cut -c1-160 "$SUITE/Logs/update.txt" | indent
echo "   -- server counters: $(curl -s "$URL/_counters" | tr '\n' ' ')"

if [ -x "$BUILD/update/app/update" ]; then
  step "update /language: the built-in language template"
  cp "$BUILD/update/app/update" "$SUITE/update.exe"
  "$SUITE/update.exe" /language 2>/dev/null | head -5 | indent
fi

if [ -x "$BUILD/webbridge/webbridge" ]; then
  step "webbridge: a web page asks the local JSONP port for the suite, and hands it a message"
  mkdir -p "$ROOT/suite-sim"
  printf '[DoRevide.exe]\r\nRunMs=2000\r\n' > "$ROOT/suite-sim/control.ini"   # the started suite ends by itself
  "$BUILD/webbridge/webbridge" > "$ROOT/bridge.out" 2>&1 &
  BRIDGE_PID=$!
  PORT=
  for _ in $(seq 50); do
    for p in 59191 59291 59391 59491 59591; do
      curl -s -o /dev/null "http://127.0.0.1:$p/" 2>/dev/null && { PORT=$p; break 2; }
    done
    sleep 0.1
  done
  if [ -n "$PORT" ]; then
    echo "   GET http://127.0.0.1:$PORT/?jsoncallback=show ->"
    curl -s -i "http://127.0.0.1:$PORT/?jsoncallback=show" | indent
    curl -s -o /dev/null "http://127.0.0.1:$PORT/jsonp/message.php?msg_body=open%20app;id=42&jsoncallback=x"
    sleep 0.5
    echo "   the suite's main program was started with:"
    grep '"program":"DoRevide.exe"' "$ROOT/suite-sim/record.jsonl" | grep '"event":"start"' \
      | sed 's/.*"argv":\(\[[^]]*\]\).*/\1/' | indent
  else
    echo "   the bridge did not answer on any of its ports"
  fi
  kill "$BRIDGE_PID" 2>/dev/null || true
  sleep 2
fi

step "download the offered package with the updater's segmented downloader (five ranges, resumable)"
PACKAGE_URL=$(grep -o '<DownloadUrl>[^<]*' "$SUITE/Logs/update.txt" | head -1 | sed 's/<DownloadUrl>//')
[ -n "$PACKAGE_URL" ] || PACKAGE_URL="$URL/packages/1/3.1.0.0/update_3.1.0.0.zip"
mkdir -p "$ROOT/download"
"$BUILD/tools/fetch/fetch" "$PACKAGE_URL" -o "$ROOT/download/update_3.1.0.0.zip" 2>/dev/null | tail -1 | indent
SERVER_MD5=$(grep -o '<CheckCode>[^<]*' "$SUITE/Logs/update.txt" | head -1 | sed 's/<CheckCode>//')
LOCAL_MD5=$(md5sum "$ROOT/download/update_3.1.0.0.zip" | cut -d' ' -f1)
echo "   MD5 of the package: $LOCAL_MD5 (server's CheckCode: ${SERVER_MD5:-not in the log})"

step "unpack it with the updater's ZIP reader (entry names kept inside the folder)"
"$BUILD/tools/unpack/unpack" "$ROOT/download/update_3.1.0.0.zip" "$ROOT/download/update_3.1.0.0" | indent
(cd "$ROOT/download/update_3.1.0.0" && find . -type f | sort) | indent

step "not there yet"
echo "   The update flow that ties these steps together with the panel and the tray (ask the user,"
echo "   download, verify, close the suite, install, restart, report) is the next piece; the"
echo "   installer's steps exist and are exercised by the tests (ctest -R 'Incremental|PackageInstaller')."
