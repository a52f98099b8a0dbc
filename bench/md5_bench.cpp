// Prints the MD5 of one file through Md5FileHex, for bench/md5.sh to time.
#include <cstdio>
#include <string>

#include "base/md5.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
    return 2;
  }
  std::string hex;
  if (!Md5FileHex(argv[1], &hex)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", hex.c_str());
  return 0;
}
