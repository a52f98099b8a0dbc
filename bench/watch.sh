#!/usr/bin/env bash
# The download watcher under load, in a machine root of its own:
#  1. watch set-up time and resident memory for a tree of 50 000 folders,
#     the bridge against `inotifywait -r` (inotify-tools) in the same run;
#  2. a burst of 10 000 renames "*.apk.crdownload" -> "*.apk" (distinct
#     contents): hand-offs that arrive, and the time from the last rename to
#     the last hand-off (each hand-off waits 50 ms first, so the tail is long;
#     WATCH_BURST_WAIT seconds at most, default 120);
#  3. the bridge's processor time over 60 idle seconds with watching on
#     (measured before the burst).
# Usage: bench/watch.sh <build-folder>   (WATCH_FOLDERS, WATCH_BURST override the sizes)
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 <build-folder>}" && pwd)
FOLDERS=${WATCH_FOLDERS:-50000}
BURST=${WATCH_BURST:-10000}
BURST_WAIT=${WATCH_BURST_WAIT:-120}
IDLE=${WATCH_IDLE_SECONDS:-60}
cmake --build "$BUILD" --target webbridge suite-sim >/dev/null
command -v inotifywait >/dev/null || { echo "watch: inotifywait missing (apt-get install inotify-tools)" >&2; exit 1; }

limit=$(cat /proc/sys/fs/inotify/max_user_watches)
need=$((2 * FOLDERS + 1000))
if [ "$limit" -lt "$need" ]; then
  echo "inotify max_user_watches $limit < $need: raising" >&2
  sysctl -w fs.inotify.max_user_watches=$need >/dev/null
fi
echo "inotify max_user_watches: $(cat /proc/sys/fs/inotify/max_user_watches), max_queued_events: $(cat /proc/sys/fs/inotify/max_queued_events)"

WORK=$(mktemp -d)
BRIDGE_PID= PEER_PID=
cleanup() {
  [ -n "$BRIDGE_PID" ] && kill "$BRIDGE_PID" 2>/dev/null && wait "$BRIDGE_PID" 2>/dev/null || true
  [ -n "$PEER_PID" ] && kill "$PEER_PID" 2>/dev/null && wait "$PEER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

ROOT=$WORK/root
TREE=$ROOT/drives/c/tree
mkdir -p "$TREE"
printf '[C]\nPath=drives/c\n' >"$ROOT/drives.ini"
"$BUILD/tools/suite-sim/suite-sim" install --root "$ROOT" --edition 1 --dir "$ROOT/drives/c/Suite" >/dev/null
python3 - "$TREE" "$FOLDERS" <<'PY'
import os, sys
tree, n = sys.argv[1], int(sys.argv[2])
per = 1000
for i in range(n):
    os.makedirs(f"{tree}/d{i // per:03d}/f{i % per:03d}", exist_ok=True)
PY
total=$(find "$ROOT/drives/c" -type d | wc -l)
echo "tree: $total folders on drive C"

ms_now() { date +%s%3N; }
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# --- 1. set-up: the bridge (from start until it logs that it watches C:) ---
export LUMITRACK_SYSROOT=$ROOT LUMITRACK_LOG_VIEW_FILE=$WORK/view.txt
start=$(ms_now)
"$BUILD/webbridge/webbridge" -testZu open -filewatch open -webwatch close >"$WORK/bridge.out" 2>&1 &
BRIDGE_PID=$!
until grep -qF '开始监听c:\' "$WORK/view.txt" 2>/dev/null; do sleep 0.01; done
bridge_ms=$(( $(ms_now) - start ))
sleep 0.5
bridge_rss=$(rss_kib "$BRIDGE_PID")

# The peer, with the bridge still running (each has its own inotify instance).
start=$(ms_now)
inotifywait -r -m -e create,delete,move "$ROOT/drives/c" >"$WORK/peer.out" 2>"$WORK/peer.err" &
PEER_PID=$!
until grep -q 'Watches established' "$WORK/peer.err" 2>/dev/null; do sleep 0.01; done
peer_ms=$(( $(ms_now) - start ))
peer_rss=$(rss_kib "$PEER_PID")
kill "$PEER_PID"; wait "$PEER_PID" 2>/dev/null || true; PEER_PID=

awk -v b="$bridge_ms" -v p="$peer_ms" -v br="$bridge_rss" -v pr="$peer_rss" -v n="$total" 'BEGIN {
  printf "set-up of %d folders: bridge %d ms, inotifywait -r %d ms, ratio bridge/peer %.2f\n", n, b, p, b / p
  printf "resident memory: bridge %d KiB (whole program), inotifywait -r %d KiB, ratio %.2f\n", br, pr, br / pr }'

# --- 2. idle processor time (before the burst, which leaves a long tail) ---
ticks() { awk '{ print $14 + $15 }' "/proc/$BRIDGE_PID/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$IDLE"
t1=$(ticks)
awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$IDLE" 'BEGIN {
  printf "idle %d s with watching on: %.2f s of processor time (%.3f%%)\n", s, d / hz, 100 * d / hz / s }'

# --- 3. burst of renames ---
BURST_DIR=$ROOT/drives/c/burst
mkdir -p "$BURST_DIR"
python3 - "$BURST_DIR" "$BURST" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(f"{folder}/p{i}.apk.crdownload", "w") as f:
        f.write(f"package {i}\n")
PY
sleep 2  # the creations are read before the burst starts
RECORD=$ROOT/suite-sim/record.jsonl
handed() { grep -F '"program":"Mivora.exe"' "$RECORD" 2>/dev/null | grep -cF '"event":"start"' || true; }
before=$(handed)
last_rename=$(python3 - "$BURST_DIR" "$BURST" <<'PY'
import os, sys, time
folder, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    os.rename(f"{folder}/p{i}.apk.crdownload", f"{folder}/p{i}.apk")
print(int(time.time() * 1000))
PY
)
deadline=$(( $(date +%s) + BURST_WAIT ))
count=$before
stable=0
while [ "$(date +%s)" -lt "$deadline" ]; do
  sleep 1
  now=$(handed)
  if [ "$now" = "$count" ]; then stable=$((stable + 1)); else stable=0; count=$now; fi
  [ $((count - before)) -ge "$BURST" ] && break
  [ "$stable" -ge 10 ] && break  # nothing new for 10 s: the rest was lost
done
arrived=$((count - before))
last_handoff=$(grep -F '"program":"Mivora.exe"' "$RECORD" | grep -F '"event":"start"' | tail -1 | grep -o '"epochMs":[0-9]*' | cut -d: -f2)
overflow=$(grep -c 'Watch queue overflow' "$WORK/bridge.out" || true)
echo "burst of $BURST renames: $arrived hand-offs arrived; last hand-off $(( last_handoff - last_rename )) ms after the last rename; queue overflows logged: $overflow"
if [ "$arrived" -lt "$BURST" ] && [ "$(date +%s)" -ge "$deadline" ]; then
  echo "  (stopped waiting after ${BURST_WAIT} s; hand-offs were still arriving)"
fi

