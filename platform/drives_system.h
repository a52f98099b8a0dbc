#pragma once
// The drives of the real machine, used when no machine root is set: each
// system's back end answers them its own way.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/drives.h"

namespace platform {

struct Drive {
  std::string folder;  // without a trailing '/'; "" when there is none
  uint32_t type = DRIVE_NO_ROOT_DIR;
  bool medium = false;
};

// The drive of an upper-case letter; nullopt when there is none.
std::optional<Drive> SystemDrive(char upper);

}  // namespace platform
