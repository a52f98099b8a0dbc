# Shared by the fuzz scripts (sourced): the build folder and the one way a
# fuzzer is compiled (clang's libFuzzer with address and undefined-behaviour
# sanitizers; Debian's clang and libclang-rt-14-dev).
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# fuzz_out <name>: prints the output folder of a fuzzer, with its corpus folder made.
fuzz_out() {
  local out=${LT_BUILD:-$ROOT/build}/fuzz/$1
  mkdir -p "$out/corpus"
  echo "$out"
}

# fuzz_build <binary> <sources...>
fuzz_build() {
  local binary=$1
  shift
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$ROOT" "$@" -o "$binary"
}
