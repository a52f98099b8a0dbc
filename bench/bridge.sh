#!/bin/bash
# The bridge's JSONP server under load, against nginx serving the same reply
# on loopback in the same run. Not a test: it prints what it measured.
#   bench/bridge.sh <build dir> [seconds per wrk run, default 10]
# Needs wrk, nginx and python3. Uses the bridge's fixed port 59191.
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/browser/bridge_root.sh"
source "$here/lib/nginx_peer.sh"
bridge_own_network "$0" "$@"

work=$(mktemp -d)
NGINX_PID=
cleanup() {
  bridge_stop
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

bridge_make_root "$build" "$work/root" 3.1.0.12
bridge_start "$build" "$work/root"
bridge_url="http://127.0.0.1:59191/?jsoncallback=cb"

# nginx answers with the bridge's reply body and closes each connection after
# its reply, as the bridge does.
curl -s -o "$work/body" "$bridge_url"
nginx_port=59901
mkdir -p "$work/nginx/html"
cp "$work/body" "$work/nginx/html/index.html"
nginx_peer_start "$work/nginx" "$nginx_port" "  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    location / { default_type \"text/html;charset=utf-8\"; try_files /index.html =404; }
  }"

# "Requests/sec" and the average latency in ms from a wrk run.
measure() {
  wrk -t2 -c"$2" -d"${seconds}s" --latency "$1" > "$work/wrk.out" 2>&1 || true
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")
  lat=$(awk '/^    Latency/ {print $2}' "$work/wrk.out")
  p99=$(awk '/^ +99%/ {print $2}' "$work/wrk.out")
  errors=$(awk '/Socket errors|Non-2xx/ {printf "%s ", $0}' "$work/wrk.out")
  echo "$rps $lat $p99 ${errors:-no errors}"
}

fd_count() { ls "/proc/$BRIDGE_PID/fd" | wc -l; }
task_count() { ls "/proc/$BRIDGE_PID/task" | wc -l; }

echo "== throughput: wrk -t2 -c50 -d${seconds}s, one request per connection"
echo "(the bridge announces Keep-Alive yet closes after each reply, so wrk counts a read error per request)"
read -r b_rps b_lat b_p99 b_err <<<"$(measure "$bridge_url" 50)"
read -r n_rps n_lat n_p99 n_err <<<"$(measure "http://127.0.0.1:$nginx_port/" 50)"
echo "bridge: $b_rps req/s, latency avg $b_lat p99 $b_p99 ($b_err)"
echo "nginx:  $n_rps req/s, latency avg $n_lat p99 $n_p99 ($n_err)"
awk -v b="$b_rps" -v n="$n_rps" 'BEGIN { printf "bridge/nginx requests per second: %.2f\n", b / n }'

echo "== 1000 idle connections held open while wrk runs"
python3 - "$work/idle.ready" 1000 $((seconds + 5)) <<'PY' &
import socket, sys, time
ready, count, hold = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
held = []
for _ in range(count):
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", 59191))
        held.append(s)
    except OSError:
        pass
open(ready, "w").write(str(len(held)))
end = time.time() + hold
closed = 0
while time.time() < end:
    time.sleep(0.5)
# How many the bridge had closed by itself (read gives b"" at once).
for s in held:
    s.settimeout(0.01)
    try:
        if s.recv(1) == b"":
            closed += 1
    except OSError:
        pass
print(f"idle connections opened: {len(held)}, closed by the bridge after {hold:.0f} s: {closed}")
PY
IDLE_PID=$!
for _ in $(seq 100); do [ -s "$work/idle.ready" ] && break; sleep 0.1; done
echo "bridge threads while held: $(task_count)"
read -r i_rps i_lat i_p99 i_err <<<"$(measure "$bridge_url" 50)"
echo "bridge with idle clients: $i_rps req/s, latency avg $i_lat p99 $i_p99 ($i_err)"
wait "$IDLE_PID"

echo "== leaks over a million requests"
sleep 6  # connection threads of the idle clients end at their time-out
tasks_before=$(task_count) fds_before=$(fd_count)
total=0
while [ "$total" -lt 1000000 ]; do
  wrk -t2 -c50 -d30s "$bridge_url" > "$work/wrk.out" 2>&1 || true
  done_now=$(awk '/requests in/ {print $1}' "$work/wrk.out")
  total=$((total + done_now))
  echo "requests so far: $total"
done
sleep 6
echo "threads before/after: $tasks_before / $(task_count); descriptors before/after: $fds_before / $(fd_count)"
