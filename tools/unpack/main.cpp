// unpack: the updater's unpacker on the command line. Prints every entry it
// refused or could not write; the exit code says whether all were written.
#include <cstdio>
#include <cstring>
#include <string>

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

int main(int argc, char** argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::printf(kUsage, static_cast<unsigned long long>(update::kZipMaxExpansion));
    return kExitAllWritten;
  }
  if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
    std::fprintf(stderr, kUsage, static_cast<unsigned long long>(update::kZipMaxExpansion));
    return kExitUsage;
  }
  update::UnpackResult result;
  update::UnpackInto(argv[1], argv[2], &result);
  if (!result.archiveError.empty()) {
    std::printf("unpack: %s: %s%s\n", argv[1], result.archiveRefused ? "refused: " : "", result.archiveError.c_str());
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
