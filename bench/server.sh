#!/bin/bash
# The reference server against nginx on loopback, same run. Not a test: it
# prints what it measured.
#   bench/server.sh <build dir> [seconds per wrk run, default 10]
# (1) checks per second of one `serve` against nginx returning the same
#     manifest bytes as a static file (wrk -t2 -c50);
# (2) the peak memory of `serve` while ten clients download a 1 GB package.
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-10}
server=$build/tools/update-server/update-server
source "$(dirname "$0")/lib/nginx_peer.sh"
for p in wrk nginx curl md5sum; do
  command -v "$p" >/dev/null || { echo "bench server: $p is missing (./run bench installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
SERVE_PID= NGINX_PID=
cleanup() {
  [ -n "$SERVE_PID" ] && kill "$SERVE_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/release"
head -c 200000 /dev/urandom > "$work/release/Setup.exe"
"$server" publish --root "$work/root" --edition 1 --version 3.1.0.0 --from-folder "$work/release" >/dev/null

"$server" serve --root "$work/root" --port 0 > "$work/serve.out" &
SERVE_PID=$!
for _ in $(seq 100); do grep -q listening "$work/serve.out" 2>/dev/null && break; sleep 0.05; done
serve_base=$(sed -n 's/^update-server listening on //p' "$work/serve.out")

client=3.0.0.1
code=$(printf '%s' "${client}win71ZH-CN3.x10""5678#ZXCV" | md5sum | cut -c1-32)
query="action=checkupdate&client=$client&os=win7&x86=1&DownType=0&pcsuitelang=ZH-CN&clienttype=3.x&productid=1&checkcode=$code"
check_url="$serve_base/upgrade/controller.ashx?$query"
curl -sf -o "$work/manifest.xml" "$check_url"
grep -q '<NeedUpdate>1</NeedUpdate>' "$work/manifest.xml" || { echo "bench server: the check was not answered" >&2; exit 1; }

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/html/upgrade"
cp "$work/manifest.xml" "$work/nginx/html/upgrade/controller.ashx"
nginx_peer_start "$work/nginx" "$nginx_port" "  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    location /upgrade/ { default_type \"text/xml; charset=utf-8\"; }
  }"

rps() { wrk -t2 -c50 -d"${seconds}s" "$1" 2>&1 | awk '/Requests\/sec/ {print $2}'; }
echo "== checks per second, wrk -t2 -c50 -d${seconds}s, same manifest bytes"
s_rps=$(rps "$check_url")
n_rps=$(rps "http://127.0.0.1:$nginx_port/upgrade/controller.ashx?$query")
echo "update-server serve: $s_rps checks/s"
echo "nginx (static file): $n_rps req/s"
awk -v s="$s_rps" -v n="$n_rps" 'BEGIN { printf "serve/nginx checks per second: %.2f\n", s / n }'

echo "== memory of serve while ten clients download a 1 GB package"
mkdir -p "$work/root/packages/9"
truncate -s 1G "$work/root/packages/9/big.zip"
rss_before=$(awk '/VmRSS/ {print $2}' "/proc/$SERVE_PID/status")
pids=()
for _ in $(seq 10); do curl -sf -o /dev/null "$serve_base/packages/9/big.zip" & pids+=($!); done
peak=0
while kill -0 "${pids[0]}" 2>/dev/null || [ "$(jobs -rp | wc -l)" -gt 2 ]; do
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$SERVE_PID/status")
  [ "$rss" -gt "$peak" ] && peak=$rss
  sleep 0.1
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
echo "serve resident memory: ${rss_before} kB before, peak ${peak} kB during 10 x 1 GB downloads ($failed failed)"
