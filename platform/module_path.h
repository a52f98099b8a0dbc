#pragma once
// The running executable's own location, for files kept beside it.
#include <string>

namespace platform {

// Absolute path of the running executable ("" if the system cannot tell).
std::string ModuleFileName();

// Its folder, ending with exactly one '/'.
std::string ModuleDir();

}  // namespace platform
