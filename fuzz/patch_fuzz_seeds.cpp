// Writes the delta fuzzer's starting patches into a folder: patches made
// against its old file for new files that copy, move, insert and drop.
#include <cstdio>
#include <string>

#include "fuzz/patch_fuzz_old.h"
#include "update/delta/patch_maker.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string old = fuzz::PatchFuzzOld();
  const std::string news[] = {
      "",
      old,
      old.substr(0, 3000),
      "inserted" + old.substr(100, 5000) + "and more",
      old.substr(40000, 2000) + old.substr(10, 2000) + std::string(300, 'z'),
      std::string(700, '\0'),
  };
  int i = 0;
  for (const std::string& now : news) {
    const std::string patch = update::MakePatch(old, now);
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i++);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(patch.data(), 1, patch.size(), f) != patch.size() || std::fclose(f) != 0) return 1;
  }
  return 0;
}
