#!/bin/sh
# Writes the version note that ReadFileVersionInfo reads from native programs:
#   stamp_version.sh <elf> <file a.b.c.d> [<product a.b.c.d>]
# The product version defaults to the file version. The stamped program
# replaces the old file by rename, so a running copy is not disturbed.
set -eu

usage() { echo "usage: $0 <elf> <file a.b.c.d> [<product a.b.c.d>]" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
elf=$1
file_version=$2
product_version=${3:-$2}
section=.note.lumitrack.version
[ -f "$elf" ] || { echo "$0: no such file: $elf" >&2; exit 1; }

# Prints the four parts as two 32-bit words (MS LS), each part 0..65535.
# The arithmetic is the shell's (64-bit): awk's printf "%d" caps at 2^31-1.
words() {
  parts=$(echo "$1" | awk -F. '
    NF != 4 { exit 1 }
    { for (i = 1; i <= 4; i++) if ($i !~ /^[0-9]+$/ || $i > 65535) exit 1
      print $1 + 0, $2 + 0, $3 + 0, $4 + 0 }') ||
    { echo "$0: not a version a.b.c.d (parts 0..65535): $1" >&2; exit 1; }
  set -- $parts
  echo "$(($1 * 65536 + $2)) $(($3 * 65536 + $4))"
}

# One 32-bit word, little-endian, as printf octal escapes.
le32() {
  printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $((($1 >> 8) & 255)))"
  printf "\\$(printf %03o $((($1 >> 16) & 255)))\\$(printf %03o $((($1 >> 24) & 255)))"
}

fw=$(words "$file_version")
pw=$(words "$product_version")
note=$(mktemp)
out="$elf.stamp.$$"
trap 'rm -f "$note" "$out"' EXIT
{
  le32 10; le32 16; le32 1          # name size, descriptor size, type
  printf 'Lumitrack\000\000\000'    # name, NUL, padding to 4 bytes
  for w in $fw $pw; do le32 "$w"; done
} > "$note"

if readelf -S -W "$elf" | grep -qF " $section "; then
  objcopy --update-section "$section=$note" "$elf" "$out"
else
  objcopy --add-section "$section=$note" --set-section-flags "$section=readonly" \
    --set-section-alignment "$section=4" "$elf" "$out"
fi
mv -f "$out" "$elf"
