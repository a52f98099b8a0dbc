// The real drives on Windows: the system's own letters and types; a drive is
// ready when its volume answers (a medium is in).
#include "platform/drives_system.h"

#include <windows.h>

namespace platform {

std::optional<Drive> SystemDrive(char upper) {
  const wchar_t root[] = {static_cast<wchar_t>(upper), L':', L'\\', L'\0'};
  const UINT type = GetDriveTypeW(root);
  if (type == DRIVE_NO_ROOT_DIR) return std::nullopt;
  const bool medium =
      GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
  return Drive{std::string(1, upper) + ":", type, medium};
}

}  // namespace platform
