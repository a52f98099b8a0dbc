#!/usr/bin/env bash
# The updater's incremental copy of 2000 files (per-file backup, log lines,
# progress, clean-up) over an installed tree, against `cp -a` copying the same
# package over the same tree, in the same run, runs interleaved, files in the
# page cache. Prints the median time of each and the ratio ours / cp -a (below
# 1 means ours is faster). Ours writes each file beside its target and renames
# it over it, keeps the original as its backup by a hard link, puts the new
# files on the disk before it drops the backup, and then deletes the
# originals; `cp -a` rewrites the targets in place and flushes nothing, so it
# is also timed with one flush of its file system after it (`sync -f`), the
# durability ours gives.
# Usage: bench/copy.sh <build-folder>   (COPY_BENCH_RUNS sets the runs, default 5)
set -euo pipefail
BUILD=${1:?usage: $0 <build-folder>}
RUNS=${COPY_BENCH_RUNS:-5}
source "$(dirname "$0")/lib/timing.sh"
FILES=2000
cmake --build "$BUILD" --target copy_bench >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export LUMITRACK_SYSROOT=$WORK/root   # registry and process scope of its own
mkdir -p "$LUMITRACK_SYSROOT"
# The program logs beside itself, as the updater does in the suite's folder.
mkdir -p "$WORK/app/Logs"
cp "$BUILD/bench/copy_bench" "$WORK/app/"
OURS=$WORK/app/copy_bench

# 2000 files of 1 to 64 KiB in 40 folders: the old install and the package.
python3 - "$WORK" "$FILES" <<'PY'
import os, random, sys
work, files = sys.argv[1], int(sys.argv[2])
random.seed(7)
for tree, tag in (("pristine", b"old"), ("package", b"new")):
    for i in range(files):
        path = os.path.join(work, tree, "d%02d" % (i % 40), "f%04d.bin" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(tag + os.urandom(random.randint(1024, 65536)))
PY

reset() { rm -rf "$WORK/install"; cp -a "$WORK/pristine" "$WORK/install"; sync; }
check() {
  if ! diff -rq "$WORK/package" "$WORK/install" >/dev/null; then echo "copy: $1 left the install different from the package" >&2; exit 1; fi
}

declare -A TIMES
for ((i = 1; i <= RUNS; i++)); do
  reset
  TIMES[ours]+="$("$OURS" "$WORK/package" "$WORK/install") "
  check ours
  if ls "$WORK/install" | grep -q '^Backup_'; then echo "copy: backup folder left behind" >&2; exit 1; fi
  rm -f "$WORK/app/Logs/update.txt"
  reset
  start=$(date +%s%N)
  cp -a "$WORK/package/." "$WORK/install/"
  TIMES[cp]+="$(seconds_since "$start") "
  check "cp -a"
  # The same copy made durable as ours is: its file system flushed once after it.
  reset
  start=$(date +%s%N)
  cp -a "$WORK/package/." "$WORK/install/"
  sync -f "$WORK/install"
  TIMES[cpsync]+="$(seconds_since "$start") "
  check "cp -a + sync"
done

echo "incremental copy of $FILES files over an installed tree, $RUNS runs each (seconds)"
for name in ours cp cpsync; do
  printf '  %-6s median %6.3f  runs: %s\n' "$name" "$(median "${TIMES[$name]}")" "${TIMES[$name]}"
done
awk -v a="$(median "${TIMES[ours]}")" -v b="$(median "${TIMES[cp]}")" \
  'BEGIN { printf "  ratio ours / cp -a  %.3f\n", a / b }'
awk -v a="$(median "${TIMES[ours]}")" -v b="$(median "${TIMES[cpsync]}")" \
  'BEGIN { printf "  ratio ours / (cp -a, then sync of its file system)  %.3f\n", a / b }'
