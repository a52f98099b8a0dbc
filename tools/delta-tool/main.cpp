// delta-tool: makes and applies the updater's delta patches on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system_info.h"
#include "update/delta/patch_applier.h"
#include "update/delta/patch_maker.h"

namespace {

constexpr int kExitDone = 0, kExitFailed = 1, kExitUsage = 2;

const char kUsage[] =
    "usage: delta-tool make OLD NEW PATCH\n"
    "       delta-tool apply OLD PATCH NEW\n"
    "make writes the patch that turns OLD into NEW; apply writes NEW from OLD\n"
    "and the patch, put in place only when complete and checked.\n"
    "Exit codes: 0 done, 1 failed (the reason is printed), 2 bad arguments.\n";

}  // namespace

int main() {
  // Not argv: on Windows it is in the code page, which cannot hold every name.
  const std::vector<std::string> args = platform::ProcessArguments();
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (args.size() != 5 || (args[1] != "make" && args[1] != "apply")) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::string error;
  if (args[1] == "make") {
    if (!update::MakePatchFile(args[2], args[3], args[4], &error)) {
      std::fprintf(stderr, "delta-tool: %s\n", error.c_str());
      return kExitFailed;
    }
    return kExitDone;
  }
  // The new size the patch names: the updater takes it from its list instead.
  update::PatchHeader header;
  if (!update::ReadPatchFileHeader(args[3], &header, &error) ||
      !update::ApplyPatchFile(args[2], args[3], args[4], header.newSize, &error)) {
    std::fprintf(stderr, "delta-tool: %s\n", error.c_str());
    return kExitFailed;
  }
  return kExitDone;
}
