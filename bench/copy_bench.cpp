// The incremental copy as the updater runs it (journal, per-file backup and
// log lines, progress, clean-up, version record), from a package folder over
// an install folder, with no suite programs to shut down. Times itself.
// Usage: copy_bench <package folder> <install folder>
#include <chrono>
#include <cstdio>
#include <string>

#include "update/install/incremental_update.h"
#include "update/install/testing/package_of_folder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_bench <package folder> <install folder>\n");
    return 2;
  }
  using namespace update;
  auto folder = [](std::string f) { return f.back() == '/' ? f : f + '/'; };
  SuiteNames names;
  names.installFolder = folder(argv[2]);
  SuiteProcessControl processes(names, {.feedbackHoldMs = 0, .closeSettleMs = 0, .closePollMs = 0,
                                        .closeLimitMs = 0, .afterKillMs = 0});
  // As unpacking would have listed it; each file is checked again during the copy, as the updater does.
  const PackageEntries package = testing::PackageOfFolder(folder(argv[1]));
  IncrementalUpdate update(package, names.installFolder, 0, "2.0.0.0", processes, {});
  const auto start = std::chrono::steady_clock::now();
  const int copied = update.RunIncrementalUpdate();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", seconds.count());
  return copied ? 0 : 1;
}
