// unpack: the updater's unpacker on the command line. Prints every entry it
// refused or could not write; the exit code says whether all were written.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system_info.h"
#include "update/install/unpack.h"
#include "update/install/zip_reader.h"

namespace {

constexpr int kExitAllWritten = 0, kExitIncomplete = 1, kExitUsage = 2;

const char kUsage[] =
    "usage: unpack PACKAGE.zip FOLDER\n"
    "Unpacks every entry of PACKAGE.zip into FOLDER (made when missing), as the\n"
    "updater does: entry names are kept inside FOLDER (drive letters, leading\n"
    "slashes and \"..\" steps are dropped), symbolic links become plain files,\n"
    "sizes and CRC-32 are checked. An entry that fails does not stop the others.\n"
    "An archive made to fill the disk (entries sharing bytes, local headers\n"
    "naming other files, declared sizes beyond %llu times the archive's) is\n"
    "refused whole, before anything is written.\n"
    "Prints each entry that was refused or failed, with the reason.\n"
    "Exit codes: 0 every entry written, 1 an entry or the archive failed,\n"
    "2 bad arguments.\n";

}  // namespace

int main() {
  // Not argv: on Windows it is in the code page, which cannot hold every name.
  const std::vector<std::string> args = platform::ProcessArguments();
  const std::size_t argc = args.size();
  if (argc == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::printf(kUsage, static_cast<unsigned long long>(update::kZipMaxExpansion));
    return kExitAllWritten;
  }
  if (argc != 3 || args[1].empty() || args[2].empty()) {
    std::fprintf(stderr, kUsage, static_cast<unsigned long long>(update::kZipMaxExpansion));
    return kExitUsage;
  }
  update::UnpackResult result;
  update::UnpackInto(args[1], args[2], &result);
  if (!result.archiveError.empty()) {
    std::printf("unpack: %s: %s%s\n", args[1].c_str(), result.archiveRefused ? "refused: " : "",
                result.archiveError.c_str());
    return kExitIncomplete;
  }
  for (const update::UnpackProblem& p : result.problems) {
    std::printf("%s: %s: %s\n", p.refused ? "refused" : "failed", p.entry.c_str(), p.reason.c_str());
  }
  std::printf("unpack: %llu files and %llu folders written, %zu entries not written\n",
              static_cast<unsigned long long>(result.filesWritten),
              static_cast<unsigned long long>(result.foldersMade), result.problems.size());
  return result.complete() ? kExitAllWritten : kExitIncomplete;
}
