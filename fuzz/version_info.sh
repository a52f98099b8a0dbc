#!/usr/bin/env bash
# Fuzzes the program-file version reader: fuzz/version_info.sh [seconds]
# (default 60). Builds with clang's libFuzzer, address and undefined-behaviour
# sanitizers; needs Debian's clang, libclang-rt-14-dev, llvm (llvm-objcopy)
# and binutils-mingw-w64 (the Windows seeds). Starts from tiny programs made
# here: native objects of both word sizes and byte orders carrying the version
# note, and Windows programs of both word sizes with a version resource.
# Not part of CI.
set -euo pipefail
source "$(dirname "$0")/common.sh"
SECONDS_TO_RUN=${1:-60}
OUT=$(fuzz_out version_info)

fuzz_build "$OUT/version_info_fuzz" \
  "$ROOT/fuzz/version_info_fuzz.cpp" \
  "$ROOT/platform/version_info.cpp" \
  "$ROOT/platform/positional_file.cpp" \
  "$ROOT/platform/unique_fd.cpp"

SEEDS=$OUT/seeds
WORK=$OUT/work
mkdir -p "$SEEDS" "$WORK"

# The note's header (name size 10, descriptor size 16, type 1) in the file's
# byte order; the name; the descriptor's four words, always little-endian.
note() {
  if [ "$1" = big ]; then
    printf '\x00\x00\x00\x0a\x00\x00\x00\x10\x00\x00\x00\x01'
  else
    printf '\x0a\x00\x00\x00\x10\x00\x00\x00\x01\x00\x00\x00'
  fi
  printf 'Lumitrack\x00\x00\x00'
  printf '\x02\x00\x01\x00\x04\x00\x03\x00\x06\x00\x05\x00\x08\x00\x07\x00'  # 1.2.3.4 5.6.7.8
}
elf_seed() {  # <name> <byte order> <clang target flags...>
  local name=$1 order=$2
  shift 2
  note "$order" > "$WORK/$name.note"
  clang "$@" -c -x c /dev/null -o "$WORK/$name.o"
  llvm-objcopy --add-section ".note.lumitrack.version=$WORK/$name.note" \
    --set-section-flags .note.lumitrack.version=alloc,readonly "$WORK/$name.o" "$SEEDS/$name"
}
elf_seed elf64 little --target=x86_64-linux-gnu
elf_seed elf32 little --target=i386-linux-gnu
elf_seed elf64be big --target=powerpc64-linux-gnu

pe_seed() {  # <name> <mingw tool prefix>
  local name=$1 prefix=$2 pe=$ROOT/platform/testdata/pe
  "$prefix-as" "$pe/entry.s" -o "$WORK/$name.entry.o"
  "$prefix-windres" --preprocessor=cat "$pe/version.rc" -O coff -o "$WORK/$name.res.o"
  "$prefix-ld" -e start --subsystem console -s -o "$SEEDS/$name" "$WORK/$name.entry.o" "$WORK/$name.res.o"
}
pe_seed pe64.exe x86_64-w64-mingw32
pe_seed pe32.exe i686-w64-mingw32

# The magic numbers and names the reader branches on.
cat > "$OUT/version_info.dict" <<'DICT'
"MZ"
"PE\x00\x00"
"\x0b\x01"
"\x0b\x02"
"\x10\x00\x00\x00"
"\xbd\x04\xef\xfe"
"V\x00S\x00_\x00V\x00E\x00R\x00S\x00I\x00O\x00N\x00_\x00I\x00N\x00F\x00O\x00\x00\x00"
"\x7fELF"
".note.lumitrack.version"
"Lumitrack\x00"
"\xff\xff"
"\x00\x00\x00\x80"
DICT

"$OUT/version_info_fuzz" -max_total_time="$SECONDS_TO_RUN" -dict="$OUT/version_info.dict" \
  -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix="$OUT/" -print_final_stats=1 \
  "$OUT/corpus" "$SEEDS"
