#!/usr/bin/env bash
# Unpacking a package of about 200 MB (290 MiB unpacked): tools/unpack against Info-ZIP `unzip -o`, timed
# in the same run, runs interleaved, each into an empty folder after a sync.
# The package mixes text (compressible), random bytes (stored as they are),
# half-compressible binaries and 2000 small files, zipped by Info-ZIP zip.
# Prints the median time of each and the ratio ours / unzip (below 1 means
# ours is faster). Usage: bench/unpack.sh <build-folder>
# (UNPACK_BENCH_RUNS sets the runs, default 5)
set -euo pipefail
BUILD=${1:?usage: $0 <build-folder>}
RUNS=${UNPACK_BENCH_RUNS:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tests/require.sh"
source "$HERE/lib/timing.sh"
require_program unzip unzip "the peer"
require_program zip zip "it makes the package"
require_program python3 python3 "it makes the package's files"
cmake --build "$BUILD" --target unpack >/dev/null
OURS=$BUILD/tools/unpack/unpack

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
python3 - "$WORK/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(200)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
MiB = 1 << 20
def put(name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
def text(size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rnd.choices(words, k=12)) + b"\n"
    return bytes(out[:size])
for i in range(50):                       # 100 MiB of text
    put(f"docs/part{i // 10}/text{i}.txt", text(2 * MiB))
for i in range(55):                       # 110 MiB of random bytes
    put(f"media/blob{i}.bin", os.urandom(2 * MiB))
for i in range(20):                       # 40 MiB half random, half zeros, in 4 KiB blocks
    blocks = [os.urandom(4096) if rnd.random() < 0.5 else bytes(4096) for _ in range(512)]
    put(f"bin/program{i}.exe", b"".join(blocks))
for i in range(2000):                     # 40 MiB of small files, text or random
    data = text(20 * 1024) if i % 2 else os.urandom(20 * 1024)
    put(f"res/{i % 40}/item{i}.dat", data)
PY
(cd "$WORK/tree" && zip -q -r "$WORK/package.zip" .)
PACKAGE_MB=$(du -m "$WORK/package.zip" | cut -f1)
TREE_MB=$(du -sm "$WORK/tree" | cut -f1)
cat "$WORK/package.zip" >/dev/null

declare -A TIMES
# Runs one unpacker into an empty folder and appends its seconds to TIMES[name].
run() {
  local name=$1; shift
  rm -rf "$WORK/out"
  sync
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  TIMES[$name]+="$(seconds_since "$start") "
}

for ((i = 1; i <= RUNS; i++)); do
  run ours "$OURS" "$WORK/package.zip" "$WORK/out"
  if [ "$i" = 1 ] && ! diff -r -q "$WORK/tree" "$WORK/out" >/dev/null; then
    echo "unpack: tools/unpack did not reproduce the tree" >&2
    exit 1
  fi
  run unzip unzip -o -q "$WORK/package.zip" -d "$WORK/out"
done

echo "unpack of a ${PACKAGE_MB} MB package (${TREE_MB} MB in 2125 files), $RUNS runs each (seconds)"
for name in ours unzip; do
  printf '  %-6s median %6.3f  runs: %s\n' "$name" "$(median "${TIMES[$name]}")" "${TIMES[$name]}"
done
awk -v a="$(median "${TIMES[ours]}")" -v b="$(median "${TIMES[unzip]}")" -v mb="$TREE_MB" \
  'BEGIN { printf "  ratio ours / unzip %.3f  (%.0f MB/s vs %.0f MB/s written)\n", a / b, mb / a, mb / b }'
