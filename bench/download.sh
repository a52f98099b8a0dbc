#!/usr/bin/env bash
# The updater's segmented downloader (tools/fetch) against aria2c -x5 -s5 -k1M
# and curl, all fetching one file from nginx on loopback in the same run:
#   (a) nginx limits every connection to 2 MB/s: throughput ratios;
#   (b) no limit: throughput ratio against curl, client CPU seconds per 100 MB.
# Then the fault matrix: fetch against tools/fault-server in 20 fault set-ups,
# each must end in a correct file or a clean reported failure, never a wrong
# file. Not a test: it prints what it measured.
# Usage: bench/download.sh <build-folder>   (DOWNLOAD_BENCH_MB sets the size, default 200)
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 <build-folder>}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib/nginx_peer.sh"
SIZE_MB=${DOWNLOAD_BENCH_MB:-200}
PYTHON=/usr/bin/python3  # Debian's interpreter
for tool in nginx aria2c curl "$PYTHON"; do
  command -v "$tool" >/dev/null || [ -x /usr/sbin/"$tool" ] ||
    { echo "download bench: $tool is missing (./run bench installs nginx-light, aria2, curl, python3)" >&2; exit 1; }
done
cmake --build "$BUILD" --target fetch >/dev/null
FETCH=$BUILD/tools/fetch/fetch

WORK=$(mktemp -d)
NGINX_PID=
FAULT_PID=
cleanup() {
  local status=$?
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  [ -n "$FAULT_PID" ] && kill "$FAULT_PID" 2>/dev/null && wait "$FAULT_PID" 2>/dev/null
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT

free_port() { "$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# Polls until something answers on the port (10 s at most).
wait_port() {
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.05
  done
  echo "download bench: nothing listens on port $1" >&2; exit 1
}

# --- the file and nginx ---------------------------------------------------
mkdir -p "$WORK/nginx/html/files" "$WORK/nginx/logs" "$WORK/out"
head -c $((SIZE_MB * 1000 * 1000)) /dev/urandom >"$WORK/nginx/html/files/data.bin"
EXPECTED=$(md5sum "$WORK/nginx/html/files/data.bin" | cut -d' ' -f1)
PORT=$(free_port)
nginx_peer_start "$WORK/nginx" "$PORT" "  sendfile on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/nginx/html;
    location /files/ { }
    location /slow/ { alias $WORK/nginx/html/files/; limit_rate 2m; }
  }"

# Runs one client into $WORK/out/<name>, checks the file, and prints
# "<wall seconds> <user+sys seconds>".
timed() {
  local name=$1; shift
  local target=$WORK/out/$name
  rm -f "$target" "$target.dat"
  local times
  times=$( { TIMEFORMAT='%R %U %S'; time "$@" >"$WORK/client.log" 2>&1; } 2>&1 ) ||
    { echo "download bench: $name failed:" >&2; tail -5 "$WORK/client.log" >&2; exit 1; }
  local got
  got=$(md5sum "$target" | cut -d' ' -f1)
  [ "$got" = "$EXPECTED" ] || { echo "download bench: $name wrote a wrong file ($got)" >&2; exit 1; }
  rm -f "$target"
  awk -v t="$times" 'BEGIN { split(t, v, " "); printf "%.3f %.3f", v[1], v[2] + v[3] }'
}
fetch_run() { timed fetch "$FETCH" "http://127.0.0.1:$PORT/$1/data.bin" -o "$WORK/out/fetch"; }
aria_run() {
  # No space is reserved ahead: aria2c would otherwise write the file twice.
  timed aria2c aria2c -x5 -s5 -k1M --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
    --console-log-level=error --summary-interval=0 -d "$WORK/out" -o aria2c "http://127.0.0.1:$PORT/$1/data.bin"
}
curl_run() { timed curl curl -s -f -o "$WORK/out/curl" "http://127.0.0.1:$PORT/$1/data.bin"; }

mbps() { awk -v s="$1" -v mb="$SIZE_MB" 'BEGIN { printf "%.1f", mb / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }  # throughput ratio = time of peer / ours
per100() { awk -v c="$1" -v mb="$SIZE_MB" 'BEGIN { printf "%.3f", c * 100 / mb }'; }

echo "download of $SIZE_MB MB from nginx on 127.0.0.1 (md5 checked after every run)"
echo "== (a) limit_rate 2m per connection"
read -r fa_t fa_c <<<"$(fetch_run slow)"
read -r aa_t aa_c <<<"$(aria_run slow)"
read -r ca_t ca_c <<<"$(curl_run slow)"
printf '  fetch   %7.2f s  %6s MB/s\n' "$fa_t" "$(mbps "$fa_t")"
printf '  aria2c  %7.2f s  %6s MB/s\n' "$aa_t" "$(mbps "$aa_t")"
printf '  curl    %7.2f s  %6s MB/s\n' "$ca_t" "$(mbps "$ca_t")"
echo "  throughput fetch / aria2c: $(ratio "$fa_t" "$aa_t")   (target >= 0.9)"
echo "  throughput fetch / curl:   $(ratio "$fa_t" "$ca_t")   (target >= 4.5)"

echo "== (b) no limit"
read -r fb_t fb_c <<<"$(fetch_run files)"
read -r ab_t ab_c <<<"$(aria_run files)"
read -r cb_t cb_c <<<"$(curl_run files)"
printf '  fetch   %7.2f s  %7s MB/s  CPU %6s s per 100 MB\n' "$fb_t" "$(mbps "$fb_t")" "$(per100 "$fb_c")"
printf '  aria2c  %7.2f s  %7s MB/s  CPU %6s s per 100 MB\n' "$ab_t" "$(mbps "$ab_t")" "$(per100 "$ab_c")"
printf '  curl    %7.2f s  %7s MB/s  CPU %6s s per 100 MB\n' "$cb_t" "$(mbps "$cb_t")" "$(per100 "$cb_c")"
echo "  throughput fetch / curl: $(ratio "$fb_t" "$cb_t")"

# --- fault matrix -----------------------------------------------------------
kill "$NGINX_PID" && wait "$NGINX_PID" 2>/dev/null || true
NGINX_PID=
mkdir -p "$WORK/fault"
declare -A SIZES=([tiny]=51199 [split]=51200 [small]=120000 [mid]=700000 [large]=3000000)
for n in "${!SIZES[@]}"; do head -c "${SIZES[$n]}" /dev/urandom >"$WORK/fault/$n.bin"; done
mkfifo "$WORK/fault.in"
"$PYTHON" "$HERE/../tools/fault-server/fault_server.py" --root "$WORK/fault" <"$WORK/fault.in" >"$WORK/fault.out" 2>&1 &
FAULT_PID=$!
exec {FAULT_IN}>"$WORK/fault.in"  # the server ends when this closes
for _ in $(seq 200); do grep -q '^port ' "$WORK/fault.out" && break; sleep 0.05; done
FAULT_PORT=$(awk '/^port / { print $2 }' "$WORK/fault.out")
[ -n "$FAULT_PORT" ] || { echo "download bench: the fault server did not start" >&2; cat "$WORK/fault.out" >&2; exit 1; }

RUNS=(
  files/split files/large drop/65536/large drop/10000/mid drop/1000/small drop/300000/large
  overrun/split overrun/mid overrun/large whole/tiny whole/split whole/large
  gzip/tiny gzip/mid gzip/large flaky/split flaky/mid flaky/large drop/4096/mid files/tiny
)
correct=0 failed=0 wrong=0 unclean=0
echo "== fault matrix: ${#RUNS[@]} runs of fetch against tools/fault-server"
for run in "${RUNS[@]}"; do
  name=${run##*/}
  target=$WORK/out/fault-$name
  rm -f "$target" "$target.dat"
  set +e
  timeout 300 "$FETCH" "http://127.0.0.1:$FAULT_PORT/$run.bin" -o "$target" >"$WORK/client.log" 2>&1
  code=$?
  set -e
  if [ "$code" = 0 ]; then
    if [ "$(md5sum <"$target" | cut -d' ' -f1)" = "$(md5sum <"$WORK/fault/$name.bin" | cut -d' ' -f1)" ]; then
      verdict="correct file"; correct=$((correct + 1))
    else
      verdict="WRONG FILE"; wrong=$((wrong + 1))
    fi
  elif [ "$code" = 1 ] && grep -q '^fetch: failed' "$WORK/client.log"; then
    verdict="clean failure: $(grep '^fetch: failed' "$WORK/client.log")"; failed=$((failed + 1))
  else
    verdict="UNCLEAN END (exit $code)"; unclean=$((unclean + 1))
  fi
  printf '  %-22s %s\n' "$run" "$verdict"
done
exec {FAULT_IN}>&-
wait "$FAULT_PID" 2>/dev/null || true
FAULT_PID=
echo "fault matrix: ${#RUNS[@]} runs, $correct correct files, $failed clean failures, $wrong wrong files, $unclean unclean ends"
