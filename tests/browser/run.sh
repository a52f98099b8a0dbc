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
source "$here/wait.sh"
source "$here/loopback_server.sh"
bridge_own_network "$0" "$@"

work=$(mktemp -d)
cleanup() {
  local status=$?
  loopback_server_stop || status=1
  bridge_stop
  if [ "$status" -ne 0 ]; then
    echo "--- page server errors:" >&2; cat "$work/page.err" >&2 2>/dev/null || true
    echo "--- browser output:" >&2; cat "$work/browser.log" >&2 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

bridge_make_root "$build" "$work/root" 3.1.0.12
bridge_start "$build" "$work/root"

# The page's own server, on a port the system picks.
loopback_server_start "page server" "$work/page" python3 -c '
import http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=sys.argv[1], **kwargs)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Quiet)
print(server.server_address[1], flush=True)
server.serve_forever()
' "$here"
page_port=$LOOPBACK_PORT

# The page comes from a name of another site that resolves to this machine,
# as a rebound DNS name would; that the page loads at all shows the name
# resolves here.
timeout 60 "$browser" --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --disable-sync --no-first-run --user-data-dir="$work/profile" \
  --host-resolver-rules="MAP rebound.test 127.0.0.1" \
  --dump-dom "http://rebound.test:$page_port/page.html" > "$work/dom.html" 2> "$work/browser.log"

status=0
for expected in '<span id="name">DoRevide V3</span>' '<span id="version">3.1.0.12</span>' \
    '<span id="rebound">none</span>'; do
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
