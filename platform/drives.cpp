#include "platform/drives.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/text/ascii.h"
#include "platform/file_io.h"
#include "platform/machine_root.h"

namespace platform {
namespace {

constexpr char kDriveMapFile[] = "drives.ini";

struct Drive {
  std::string folder;
  uint32_t type = DRIVE_NO_ROOT_DIR;
  bool medium = false;
};

std::string HomeFolder() {
  const char* h = std::getenv("HOME");
  std::string home = h && *h ? h : "/";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// Where desktops mount removable volumes for the user, in the order their
// volumes take letters.
std::vector<std::string> MountParents() {
  const char* user = std::getenv("USER");
  if (!user || !*user) return {};
  return {std::string("/media/") + user, std::string("/run/media/") + user};
}

// The mounted removable volumes, as D, E, ... in name order of each mount
// folder: a volume keeps its letter while the ones before it stay mounted.
std::vector<std::string> MountedVolumes() {
  std::vector<std::string> volumes;
  for (const std::string& parent : MountParents()) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->is_directory(ec)) found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    volumes.insert(volumes.end(), found.begin(), found.end());
  }
  return volumes;
}

uint32_t TypeFromText(const std::string& text) {
  const std::string t = str::AsciiLower(text);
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
  if (root.empty()) {
    if (upper == 'C') return Drive{HomeFolder(), DRIVE_FIXED, true};
    if (upper < 'D') return std::nullopt;
    std::vector<std::string> volumes = MountedVolumes();
    size_t index = static_cast<size_t>(upper - 'D');
    // A letter no volume has yet is an empty removable drive, like a card
    // reader: a volume mounted later is found there.
    if (index >= volumes.size()) return Drive{"", DRIVE_REMOVABLE, false};
    return Drive{volumes[index], DRIVE_REMOVABLE, true};
  }
  MachineIni map = ReadMachineIni(kDriveMapFile);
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
  d.folder = value("PATH");
  if (d.folder.empty()) d.folder = "drives/" + std::string(1, lower);
  if (d.folder.front() != '/') d.folder = root + "/" + d.folder;
  while (d.folder.size() > 1 && d.folder.back() == '/') d.folder.pop_back();
  d.type = TypeFromText(value("TYPE"));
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
  return d && d->medium && DirectoryExists(d->folder);
}

std::string ToLocalPath(std::string_view path) {
  bool hasDrive = path.size() >= 2 && path[1] == ':' &&
                  str::IsAsciiLetter(path[0]);
  if (!hasDrive) {
    std::string local(path);
    for (char& c : local) if (c == '\\') c = '/';
    return local;
  }
  std::string folder = DriveFolder(path[0]);
  if (folder.empty()) return "";
  if (folder == "/") folder.clear();
  std::string local = folder + "/";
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
