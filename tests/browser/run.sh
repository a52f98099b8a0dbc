#!/bin/bash
# A page served from loopback loads the running bridge with a <script> tag;
# headless Chromium shows what the page wrote into its DOM.
#   tests/browser/run.sh <build dir>
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../require.sh"
require_chromium
require_program python3 python3 "the page server"
source "$here/bridge_root.sh"
bridge_own_network "$0" "$@"

work=$(mktemp -d)
cleanup() {
  if [ -n "${PAGE_PID:-}" ]; then kill "$PAGE_PID" 2>/dev/null || true; fi
  bridge_stop
  rm -rf "$work"
}
trap cleanup EXIT

bridge_make_root "$build" "$work/root" 3.1.0.12
bridge_start "$build" "$work/root"

# The page's own server, on a port the system picks. It reports its port and
# its own pid (python3 may be a wrapper script whose pid is not the server's).
python3 -c '
import http.server, os, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=sys.argv[1], **kwargs)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Quiet)
print(server.server_address[1], os.getpid(), flush=True)
server.serve_forever()
' "$here" > "$work/page.port" 2>/dev/null &
for _ in $(seq 50); do [ -s "$work/page.port" ] && break; sleep 0.1; done
read -r page_port PAGE_PID < "$work/page.port"

timeout 60 "$browser" --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --disable-sync --no-first-run --user-data-dir="$work/profile" \
  --dump-dom "http://127.0.0.1:$page_port/page.html" > "$work/dom.html" 2> "$work/browser.log"

status=0
for expected in '<span id="name">DoRevide V3</span>' '<span id="version">3.1.0.12</span>'; do
  if grep -qF "$expected" "$work/dom.html"; then
    echo "found: $expected"
  else
    echo "missing: $expected" >&2
    status=1
  fi
done
[ $status -eq 0 ] || { echo "--- DOM:" >&2; cat "$work/dom.html" >&2; }
echo "$([ $status -eq 0 ] && echo 1 || echo 0) passed, $([ $status -eq 0 ] && echo 0 || echo 1) failed"
exit $status
