// The real drives on a Linux desktop: C is the home folder, the removable
// volumes the desktop mounted for the user follow (see drives.h).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/drives_system.h"

namespace platform {
namespace {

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

}  // namespace

std::optional<Drive> SystemDrive(char upper) {
  if (upper == 'C') return Drive{HomeFolder(), DRIVE_FIXED, true};
  if (upper < 'D') return std::nullopt;
  std::vector<std::string> volumes = MountedVolumes();
  size_t index = static_cast<size_t>(upper - 'D');
  // A letter no volume has yet is an empty removable drive, like a card
  // reader: a volume mounted later is found there.
  if (index >= volumes.size()) return Drive{"", DRIVE_REMOVABLE, false};
  return Drive{volumes[index], DRIVE_REMOVABLE, true};
}

}  // namespace platform
