#!/usr/bin/env bash
# Delta patches: tools/delta-tool against the Debian peers xdelta3 and
# `zstd --patch-from`, on three sets of old and new files:
#  - a made-up point release: four programs of 2 MiB, each changed in six
#    places (about 1 % of its bytes replaced, inserted or removed), and an INI;
#  - a real pair: libcrypto.so.3 of the two newest versions of Debian's libssl3
#    the archive offers (fetched with apt-get download, kept in
#    <build>/bench-cache);
#  - a large file (DELTA_BENCH_LARGE_MB, default 256 MiB, random bytes with
#    1 % changed in 100 places), for the memory an apply takes.
# For each tool: the patches' size, the median time to apply every patch of
# the set (one process per file, as each tool is used) over DELTA_BENCH_RUNS
# runs (default 5, interleaved, files in the page cache) and the largest peak
# resident memory of one apply, then the ratios ours / peer (below 1: ours is
# smaller, faster or leaner). Every apply's output is compared with the new
# file. Peers at their strongest common settings (xdelta3 -9 -S djw, zstd -19)
# on the first two sets, at their defaults on the large one (-19 takes minutes
# there); both are given a window that covers the whole file.
# Usage: bench/delta.sh <build-folder>
set -euo pipefail
BUILD=${1:?usage: $0 <build-folder>}
RUNS=${DELTA_BENCH_RUNS:-5}
LARGE_MB=${DELTA_BENCH_LARGE_MB:-256}
PACKAGE=libssl3
LIBRARY=usr/lib/x86_64-linux-gnu/libcrypto.so.3
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/../tests/require.sh"
source "$HERE/lib/timing.sh"
require_program xdelta3 xdelta3 "the peer"
require_program zstd zstd "the peer"
require_program python3 python3 "it makes the made-up files"
require_program gzip gzip "it gives the whole files' deflated size"
require_program dpkg-deb dpkg "it unpacks the real pair"
[ -x /usr/bin/time ] || { echo "FAIL: /usr/bin/time is not installed; install the Debian package 'time'" >&2; exit 1; }
cmake --build "$BUILD" --target delta-tool update-server >/dev/null
OURS=$BUILD/tools/delta-tool/delta-tool
TOOLS=(ours xdelta3 zstd)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# --- The sets: <set>/old/<name> and <set>/new/<name>.
python3 - "$WORK/release" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(26)
MiB = 1 << 20
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz_") for _ in range(rnd.randint(3, 12))) for _ in range(3000)]
opcodes = [bytes(rnd.randrange(256) for _ in range(rnd.randint(1, 3))) for _ in range(60)]
def code(size):
    out = bytearray()
    while len(out) < size:
        out += rnd.choice(opcodes)
        kind = rnd.random()
        if kind < 0.4:
            out += rnd.randrange(-4096, 4096).to_bytes(4, "little", signed=True)
        elif kind < 0.6:
            out.append(rnd.randrange(256))
    return bytes(out[:size])
def strings(size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rnd.choices(words, k=rnd.randint(1, 6))) + b"\0"
    return bytes(out[:size])
def tables(size):
    out = bytearray()
    while len(out) < size:
        out += bytes(rnd.randint(16, 512)) if rnd.random() < 0.5 else \
               b"".join(rnd.randrange(1 << 16).to_bytes(4, "little") for _ in range(rnd.randint(4, 64)))
    return bytes(out[:size])
def program():
    parts = []
    while sum(map(len, parts)) < 2 * MiB:
        pick = rnd.random()
        parts.append(code(rnd.randint(20000, 80000)) if pick < 0.7 else
                     strings(rnd.randint(5000, 30000)) if pick < 0.9 else tables(rnd.randint(2000, 20000)))
    return b"".join(parts)[:2 * MiB]
def point_release(data):
    # Six places, about 1 % of the bytes: three replaced, two inserted, one removed.
    data = bytearray(data)
    piece = len(data) // 100 // 6
    for change in ("replace", "replace", "replace", "insert", "insert", "remove"):
        at = rnd.randrange(len(data) - piece)
        size = rnd.randint(piece // 2, piece * 3 // 2)
        if change == "replace":
            data[at:at + size] = code(size)
        elif change == "insert":
            data[at:at] = code(size)
        else:
            del data[at:at + size]
    return bytes(data)
def put(side, name, data):
    os.makedirs(os.path.join(root, side), exist_ok=True)
    with open(os.path.join(root, side, name), "wb") as f:
        f.write(data)
for i in range(4):
    old = program()
    put("old", "program%d.exe" % i, old)
    put("new", "program%d.exe" % i, point_release(old))
lines = ["[Section%d]\r\nKey%d=%s\r\n" % (i // 10, i, " ".join(w.decode() for w in rnd.choices(words, k=4))) for i in range(300)]
put("old", "suite.ini", "".join(["[Version]\r\nVersion=3.0.0.1\r\n"] + lines).encode())
lines.insert(120, "Feature=1\r\n")
put("new", "suite.ini", "".join(["[Version]\r\nVersion=3.0.1.0\r\n"] + lines).encode())
PY

# The two newest versions of the package that the archive lists.
mapfile -t VERSIONS < <(apt-cache madison "$PACKAGE" | awk '{ print $3 }' | sort -u | sort -V -r | head -2)
if [ "${#VERSIONS[@]}" != 2 ]; then
  echo "FAIL: the archive lists fewer than two versions of $PACKAGE; run apt-get update" >&2
  exit 1
fi
OLD_VERSION=${VERSIONS[1]} NEW_VERSION=${VERSIONS[0]}
CACHE=$BUILD/bench-cache
mkdir -p "$CACHE" "$WORK/real/old" "$WORK/real/new"
for side in old new; do
  version=$([ $side = old ] && echo "$OLD_VERSION" || echo "$NEW_VERSION")
  deb=$(ls "$CACHE/${PACKAGE}_${version//:/%3a}_"*.deb 2>/dev/null | head -1 || true)
  if [ -z "$deb" ]; then
    if ! fetched=$(cd "$CACHE" && apt-get download -q "$PACKAGE=$version" 2>&1); then
      echo "FAIL: apt-get download $PACKAGE=$version: $fetched" >&2
      exit 1
    fi
    deb=$(ls "$CACHE/${PACKAGE}_${version//:/%3a}_"*.deb | head -1)
  fi
  dpkg-deb -x "$deb" "$WORK/unpacked-$side"
  cp "$WORK/unpacked-$side/$LIBRARY" "$WORK/real/$side/"
done

python3 - "$WORK/large" "$LARGE_MB" <<'PY'
import os, random, sys
root, mb = sys.argv[1], int(sys.argv[2])
rnd = random.Random(256)
data = bytearray()
for _ in range(mb):
    data += rnd.randbytes(1 << 20)
os.makedirs(os.path.join(root, "old")); os.makedirs(os.path.join(root, "new"))
with open(os.path.join(root, "old", "large.bin"), "wb") as f:
    f.write(data)
piece = len(data) // 100 // 100
for i in range(100):
    at = rnd.randrange(len(data) - piece)
    if i % 10 == 0:
        data[at:at] = rnd.randbytes(piece)
    else:
        data[at:at + piece] = rnd.randbytes(piece)
with open(os.path.join(root, "new", "large.bin"), "wb") as f:
    f.write(data)
PY

# --- The tools: make <set> <tool> <old> <new> <patch>, apply <set> <tool> <old> <patch> <out>.
zstd_window() {  # --long that covers the old and the new file
  local size; size=$(($(stat -c %s "$1") + $(stat -c %s "$2")))
  local bits=10
  while [ $((1 << bits)) -lt "$size" ]; do bits=$((bits + 1)); done
  echo $((bits < 27 ? 27 : bits))
}
make_patch() {
  local set=$1 tool=$2 old=$3 new=$4 patch=$5
  case $tool in
    ours) "$OURS" make "$old" "$new" "$patch" ;;
    xdelta3)
      local window=$(( ($(stat -c %s "$old") / 1048576 + 1) * 1048576 ))
      if [ "$set" = large ]; then xdelta3 -e -f -B "$window" -s "$old" "$new" "$patch"
      else xdelta3 -e -9 -S djw -f -B "$window" -s "$old" "$new" "$patch"; fi ;;
    zstd)
      # Its notes on settings go to a file: they are advice, not errors.
      local level=-19
      [ "$set" = large ] && level=-3
      zstd -q -f "$level" --long="$(zstd_window "$old" "$new")" --patch-from="$old" "$new" -o "$patch" \
        2>>"$WORK/zstd-notes" ;;
  esac
}
apply_patch() {
  local tool=$1 old=$2 patch=$3 out=$4
  case $tool in
    ours) "$OURS" apply "$old" "$patch" "$out" ;;
    xdelta3) xdelta3 -d -f -s "$old" "$patch" "$out" ;;
    zstd) zstd -q -d -f --long=31 --patch-from="$old" "$patch" -o "$out" ;;
  esac
}

declare -A SIZE TIMES RSS MAKE_SECONDS
# Applies every patch of a set with one tool; adds its seconds to TIMES and
# keeps the largest peak resident memory (KiB) in RSS.
apply_set() {
  local set=$1 tool=$2 check=$3
  local start; start=$(date +%s%N)
  local f name peak
  for f in "$WORK/$set/new/"*; do
    name=$(basename "$f")
    /usr/bin/time -f %M -o "$WORK/rss" bash -c 'apply_patch "$@"' _ "$tool" "$WORK/$set/old/$name" \
      "$WORK/patches/$set/$tool/$name" "$WORK/out/$name"
    peak=$(tail -1 "$WORK/rss")
    [ "$peak" -gt "${RSS[$set.$tool]:-0}" ] && RSS[$set.$tool]=$peak
    if [ "$check" = 1 ] && ! cmp -s "$f" "$WORK/out/$name"; then
      echo "delta: $tool did not rebuild $set/$name" >&2
      exit 1
    fi
  done
  TIMES[$set.$tool]+="$(seconds_since "$start") "
}
export -f apply_patch
export OURS

bytes_of() { cat "$@" | wc -c; }

for set in release real large; do
  for tool in "${TOOLS[@]}"; do
    mkdir -p "$WORK/patches/$set/$tool"
    start=$(date +%s%N)
    for f in "$WORK/$set/new/"*; do
      name=$(basename "$f")
      make_patch "$set" "$tool" "$WORK/$set/old/$name" "$f" "$WORK/patches/$set/$tool/$name"
    done
    MAKE_SECONDS[$set.$tool]=$(seconds_since "$start")
    SIZE[$set.$tool]=$(bytes_of "$WORK/patches/$set/$tool/"*)
  done
  mkdir -p "$WORK/out"
  cat "$WORK/$set/old/"* >/dev/null
  for ((i = 1; i <= RUNS; i++)); do
    for tool in "${TOOLS[@]}"; do
      sync
      apply_set "$set" "$tool" $([ "$i" = 1 ] && echo 1 || echo 0)
    done
  done
  rm -rf "$WORK/out"
done

# --- The made-up release as packages: the full incremental one and the delta.
"$BUILD/tools/update-server/update-server" publish --root "$WORK/server" --edition 1 --version 3.0.0.1 \
  --from-folder "$WORK/release/old" --update-type 1 >/dev/null
"$BUILD/tools/update-server/update-server" publish --root "$WORK/server" --edition 1 --version 3.0.1.0 \
  --from-folder "$WORK/release/new" --update-type 1 --delta-from 3.0.0.1 >/dev/null
FULL_PACKAGE=$(bytes_of "$WORK/server/packages/1/3.0.1.0/update_3.0.1.0.zip")
DELTA_PACKAGE=$(bytes_of "$WORK/server/packages/1/3.0.1.0/delta_from_3.0.0.1.zip")

# --- The figures.
report() {
  local set=$1 title=$2
  local new_bytes deflated=0 f
  new_bytes=$(bytes_of "$WORK/$set/new/"*)
  for f in "$WORK/$set/new/"*; do deflated=$((deflated + $(gzip -9 -c "$f" | wc -c))); done
  echo "$title"
  echo "  new files: $new_bytes bytes; deflated whole (gzip -9): $deflated bytes"
  printf '  %-8s %12s %14s %12s %10s\n' tool "patch bytes" "apply median s" "peak RSS MB" "make s"
  local tool
  for tool in "${TOOLS[@]}"; do
    printf '  %-8s %12d %14.3f %12.1f %10.2f\n' "$tool" "${SIZE[$set.$tool]}" "$(median "${TIMES[$set.$tool]}")" \
      "$(awk -v k="${RSS[$set.$tool]}" 'BEGIN { print k / 1024 }')" "${MAKE_SECONDS[$set.$tool]}"
  done
  local peer better=xdelta3
  [ "${SIZE[$set.zstd]}" -lt "${SIZE[$set.xdelta3]}" ] && better=zstd
  for peer in xdelta3 zstd; do
    awk -v s="${SIZE[$set.ours]}" -v ps="${SIZE[$set.$peer]}" -v t="$(median "${TIMES[$set.ours]}")" \
      -v pt="$(median "${TIMES[$set.$peer]}")" -v m="${RSS[$set.ours]}" -v pm="${RSS[$set.$peer]}" -v p="$peer" \
      'BEGIN { printf "  ratio ours / %-8s size %.3f  apply time %.3f  peak memory %.3f\n", p, s / ps, t / pt, m / pm }'
  done
  awk -v s="${SIZE[$set.ours]}" -v b="${SIZE[$set.$better]}" -v d="$deflated" -v p="$better" \
    'BEGIN { printf "  size ours / better peer (%s) %.3f (target at most 1.5); deflated whole files / ours %.1f times\n", p, s / b, d / s }'
}
echo "delta patches, $RUNS apply runs each; patch sizes in bytes, memory the largest of one apply"
report release "made-up point release: 4 programs of 2 MiB (about 1 % changed in 6 places) and an INI"
awk -v f="$FULL_PACKAGE" -v d="$DELTA_PACKAGE" \
  'BEGIN { printf "  as packages: full incremental %d bytes, delta %d bytes, full / delta %.1f times (target at least 5)\n", f, d, f / d }'
report real "real pair: $LIBRARY of $PACKAGE $OLD_VERSION -> $NEW_VERSION"
report large "large file: $LARGE_MB MiB of random bytes, 1 % changed in 100 places (peers at their default levels)"
