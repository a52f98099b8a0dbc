#pragma once
#include <string>

namespace platform {

// The system's text for an error number ("Permission denied"): errno here,
// the GetLastError code on Windows, as the layer's calls report them.
std::string SystemErrorText(int error);

}  // namespace platform
