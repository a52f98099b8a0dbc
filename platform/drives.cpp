/*
 * Resolves drive letters to local folders. With a machine root, they come from drives.ini, reread
 * on every call, or from a drives/<letter> folder. Without a root, they come from SystemDrive. The
 * three public queries all go through Lookup, and ToLocalPath maps drive paths through
 * DriveFolder.
 */
#include "platform/drives.h"

#include <optional>

#include "common/text/ascii.h"
#include "platform/file_io.h"
#include "platform/drives_system.h"
#include "platform/machine_root.h"
#include "platform/path_rules.h"

namespace platform {
namespace {

constexpr char kDriveMapFile[] = "drives.ini";

uint32_t TypeFromText(const std::string& text) {
  const std::string t = str::AsciiLower(text);
  // A missing Type means fixed. Unrecognised text gives DRIVE_UNKNOWN rather than an error.
  if (t.empty() || t == "fixed") return DRIVE_FIXED;
  if (t == "removable") return DRIVE_REMOVABLE;
  if (t == "cdrom") return DRIVE_CDROM;
  return DRIVE_UNKNOWN;
}

// Read on every call: tests and the demo insert and remove media by editing
// the drive map while programs run.
std::optional<Drive> Lookup(char letter) {
  if (!str::IsAsciiLetter(letter)) return std::nullopt;
  char upper = str::AsciiUpper(letter);
  char lower = str::AsciiLower(letter);
  const std::string& root = MachineRoot();
  if (root.empty()) return SystemDrive(upper);
  MachineIni map = ReadMachineIni(kDriveMapFile);
  // Sections are keyed by the upper-case letter, while default folders use the lower-case one.
  auto section = map.find(std::string(1, upper));
  if (section == map.end()) {
    std::string folder = root + "/drives/" + lower;
    if (!DirectoryExists(folder)) return std::nullopt;
    return Drive{folder, DRIVE_FIXED, true};
  }
  auto value = [&](const char* key) {
    auto it = section->second.find(key);
    return it == section->second.end() ? std::string() : it->second;
  };
  Drive d;
  d.folder = SlashSeparated(value("PATH"));
  // An empty Path falls back to the same folder a letter without a section would use.
  if (d.folder.empty()) d.folder = "drives/" + std::string(1, lower);
  // A relative Path is resolved against the root: "drives/c" becomes root + "/drives/c".
  if (!IsAbsolutePath(d.folder)) d.folder = root + "/" + d.folder;
  while (d.folder.size() > 1 && d.folder.back() == '/') d.folder.pop_back();
  d.type = TypeFromText(value("TYPE"));
  // Only the exact text "0" means no medium. A missing key reads as "" and counts as a medium in.
  d.medium = value("MEDIUM") != "0";
  return d;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string DriveFolder(char letter) {
  auto d = Lookup(letter);
  return d ? d->folder : std::string();
}

uint32_t GetDriveType(char letter) {
  auto d = Lookup(letter);
  return d ? d->type : DRIVE_NO_ROOT_DIR;
}

bool IsVolumeReady(char letter) {
  auto d = Lookup(letter);
  // The medium flag is not enough: the folder must also exist right now.
  return d && d->medium && DirectoryExists(d->folder);
}

namespace {

std::string WithForwardSlashes(std::string_view path) {
  std::string local(path);
  for (char& c : local) if (c == '\\') c = '/';
  return local;
}

// The layer's own answers (documents, temp) lie inside the machine root and
// are real paths already; on Windows the root itself has a drive letter,
// which must not be mapped a second time.
bool InsideMachineRoot(std::string_view path) {
  const std::string root = WithForwardSlashes(MachineRoot());
  if (root.empty() || path.size() < root.size()) return false;
  const std::string head = WithForwardSlashes(path.substr(0, root.size()));
  if (str::AsciiLower(head) != str::AsciiLower(root)) return false;
  // The match is case-insensitive and must end at a separator, so a root "/m" does not claim
  // "/mx".
  return path.size() == root.size() || IsSeparator(path[root.size()]);
}

}  // namespace

std::string ToLocalPath(std::string_view path) {
  if (InsideMachineRoot(path)) return WithForwardSlashes(path);
  bool hasDrive = path.size() >= 2 && path[1] == ':' &&
                  str::IsAsciiLetter(path[0]);
  if (!hasDrive) return WithForwardSlashes(path);
  std::string folder = DriveFolder(path[0]);
  if (folder.empty()) return "";
  // Without clearing, a drive mapped to "/" would give "//" before the rest.
  if (folder == "/") folder.clear();
  std::string local = folder + "/";
  // With folder "/home/u", "C:\a\\b\" gives "/home/u/a/b/": the doubled separator is dropped and
  // the trailing one kept. "C:" alone gives "/home/u/".
  for (char c : path.substr(2)) {
    if (IsSeparator(c)) {
      if (local.back() != '/') local += '/';
    } else {
      local += c;
    }
  }
  return local;
}

}  // namespace platform
