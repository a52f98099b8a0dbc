#!/bin/bash
# A real browser download: headless Chromium fetches an .apk from a loopback
# server into a folder the running bridge watches; the stand-in suite's
# package-install program must be started exactly once, with that file.
#   tests/browser-download/run.sh <build dir>
# Needs chromium and node (20.10 or later: the DevTools client uses its
# WebSocket); no npm packages.
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../require.sh"
source "$here/../browser/wait.sh"
source "$here/../browser/loopback_server.sh"
require_chromium
require_program node nodejs "the DevTools client"
require_program python3 python3 "the download server"
# The DevTools client uses node's WebSocket, there from 20.10 on.
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 10) ? 0 : 1)' ||
  { echo "FAIL: node $(node --version) is too old; Node.js 20.10 or later is needed (its WebSocket client)" >&2; exit 1; }

work=$(mktemp -d)
root="$work/root"
# No background process writes to the test's own output: one left running
# would hold it open and stall ctest with nothing to show.
# stop runs under `set -e`: a stopped process's status must not become the
# script's. A process that does not end within 10 s of SIGTERM fails the test.
stop() {
  [ -n "$2" ] && kill "$2" 2>/dev/null || return 0
  wait_until 10 "the $1 did not end within 10 s of SIGTERM" "" process_gone "$2" ||
    { kill -9 "$2" 2>/dev/null || true; return 1; }
  wait "$2" 2>/dev/null || true
}
show() { echo "--- $1:" >&2; cat "$2" >&2 2>/dev/null || true; }
cleanup() {
  local status=$?
  stop bridge "${BRIDGE_PID:-}" || status=1
  loopback_server_stop || status=1
  if [ "$status" -ne 0 ]; then
    show "bridge output" "$work/bridge.out"
    show "bridge log view" "$work/view.txt"
    show "download server errors" "$work/server.err"
    show "install program record" "$root/suite-sim/record.jsonl"
    echo "--- files:" >&2; ls -la "$root/drives/c/Users/x/Downloads" >&2 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# The machine: drive C, the suite installed on it, the bridge watching.
mkdir -p "$root/drives/c/Users/x/Downloads"
printf '[C]\nPath=drives/c\n' > "$root/drives.ini"
"$build/tools/suite-sim/suite-sim" install --root "$root" --edition 1 --dir "$root/drives/c/Suite" > /dev/null
export LUMITRACK_SYSROOT="$root" LUMITRACK_LOG_VIEW_FILE="$work/view.txt"
"$build/webbridge/webbridge" -testZu open -filewatch open -webwatch close > "$work/bridge.out" 2>&1 &
BRIDGE_PID=$!
wait_until 60 "the bridge did not start watching drive C within 60 s (or ended)" "$BRIDGE_PID" \
  grep -qsF '开始监听c:\' "$work/view.txt"

# The download server on loopback, on a port the system picks.
head -c 300000 /dev/urandom > "$work/package.bin"
loopback_server_start "download server" "$work/server" python3 -c '
import http.server, sys
body = open(sys.argv[1], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.android.package-archive")
        self.send_header("Content-Disposition", "attachment; filename=\"game.apk\"")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
' "$work/package.bin"
port=$LOOPBACK_PORT

downloads="$root/drives/c/Users/x/Downloads"
timeout 90 node --experimental-websocket --no-warnings "$here/download.mjs" "$browser" \
  "http://127.0.0.1:$port/game.apk" "$downloads" "$work/profile" ||
  { echo "FAIL: the browser download did not finish (status $?; 124 is 90 s without an end)" >&2; exit 1; }

# What the install program was started with (one JSON line per start).
expected="\"argv\":[\"AppDwnInstallWnd\",\"5x\",\"-AppPath\",\"$downloads/game.apk\"]"
record="$root/suite-sim/record.jsonl"
wait_until 30 "the download was not handed to the install program within 30 s" "" \
  grep -qsF "$expected" "$record"
# A second hand-off of the same download would come before the hand-off of a
# package that arrives after it: wait for such a sentinel instead of a pause.
head -c 1000 /dev/urandom > "$downloads/sentinel.apk.crdownload"
mv "$downloads/sentinel.apk.crdownload" "$downloads/sentinel.apk"
sentinel="\"argv\":[\"AppDwnInstallWnd\",\"5x\",\"-AppPath\",\"$downloads/sentinel.apk\"]"
wait_until 30 "the sentinel package was not handed over within 30 s" "" grep -qsF "$sentinel" "$record"
starts=$(grep -F '"program":"Mivora.exe"' "$record" 2>/dev/null | grep -F '"event":"start"' | grep -cF "$downloads/game.apk" || true)
matching=$(grep -cF "$expected" "$record" 2>/dev/null || true)
cmp -s "$work/package.bin" "$downloads/game.apk" && same=1 || same=0

status=0
grep -F "发现下载文件" "$work/view.txt" || true
echo "downloaded file intact: $same; install program starts: $starts; with the package: $matching"
[ "$same" = 1 ] && [ "$starts" = 1 ] && [ "$matching" = 1 ] || status=1
echo "$([ $status -eq 0 ] && echo 1 || echo 0) passed, $([ $status -eq 0 ] && echo 0 || echo 1) failed"
exit $status
