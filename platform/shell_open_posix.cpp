/*
 * Opens a file on a POSIX system and answers with the same kShell codes the Windows shell uses. A
 * regular file with execute permission is started directly with the given parameters and folder.
 * Anything else is passed by absolute path to xdg-open, which is looked up on PATH. The file is
 * stat'ed first, so a missing file, a missing folder and refused access each get their own code.
 * Windows program extensions, which cannot run here, are refused. OpenUrl passes a URL to the same
 * opener.
 */
#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/text/ascii.h"
#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/process_start_linux.h"

namespace platform {
namespace {

// Also true for a bare name such as "a.txt": its parent_path is empty, which stands for the
// current folder.
bool ParentFolderExists(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() || DirectoryExists(parent.string());
}

// Tries each colon-separated PATH entry in order and returns the first dir/name that access()
// reports executable. Returns empty when PATH is unset or nothing matches; empty entries are
// skipped. Example: with PATH "/usr/bin::/bin" it tries /usr/bin/xdg-open, then /bin/xdg-open.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // At the last entry find returns npos, so rest becomes empty and the loop ends after this
    // entry.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

int ShellOpen(const std::string& file, const std::string& params, const std::string& dir,
              ShowWindow /*show*/) {
  if (file.empty()) return kShellFileNotFound;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    switch (errno) {
      // ENOENT covers both a missing file and a missing folder on the way to it. The parent check
      // tells them apart: /tmp/nothing.txt gives file-not-found, /nodir/x.txt gives
      // path-not-found.
      case ENOENT: return ParentFolderExists(file) ? kShellFileNotFound : kShellPathNotFound;
      case ENOTDIR: return kShellPathNotFound;
      case EACCES: return kShellAccessDenied;
      default: return kShellFileNotFound;
    }
  }
  if (!dir.empty() && !DirectoryExists(dir)) return kShellPathNotFound;

  std::unique_ptr<Process> started;  // its destructor hands it to a background reaper
  int rc;
  // Only a regular file with execute permission is started itself; folders and all other files go
  // to the opener.
  const bool executable = S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
  if (!executable && S_ISREG(st.st_mode)) {
    // A program this system cannot run is an error, as on Windows for a file
    // that is no program; the desktop's opener would drop its arguments and
    // answer success.
    std::string name = std::filesystem::path(file).filename().string();
    for (const char* extension : {".exe", ".com", ".bat", ".cmd"}) {
      size_t n = std::strlen(extension);
      // The check name.size() > n means a file named just ".exe" is not taken for a program. Case
      // is ignored, so SETUP.EXE matches.
      if (name.size() > n && str::EqualsIgnoreAsciiCase(name.substr(name.size() - n), extension))
        return kShellBadFormat;
    }
  }
  if (executable) {
    rc = StartChild(file, params, dir, &started);
  } else {
    std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) return kShellNoAssociation;
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(file, ec).string();
    // The opener runs in dir, so it gets an absolute path; if absolute() fails, the name is passed
    // as given. params are not passed to the opener.
    rc = StartChild(opener, QuoteArgument(ec ? file : absolute), dir, &started);
  }
  // StartChild's result is read as an errno value, with 0 meaning started; any errno not listed is
  // reported as out of memory.
  switch (rc) {
    case 0: return kShellStarted;
    case ENOENT: return kShellFileNotFound;
    case ENOTDIR: return kShellPathNotFound;
    case EACCES:
    case EPERM: return kShellAccessDenied;
    case ENOEXEC: return kShellBadFormat;
    default: return kShellOutOfMemory;
  }
}

int OpenUrl(const std::string& url) {
  if (url.empty()) return kShellFileNotFound;
  std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return kShellNoAssociation;
  std::unique_ptr<Process> started;  // reaped in the background
  // Every start failure, whatever its errno, becomes kShellOutOfMemory.
  return StartChild(opener, QuoteArgument(url), "", &started) == 0 ? kShellStarted : kShellOutOfMemory;
}

}  // namespace platform
