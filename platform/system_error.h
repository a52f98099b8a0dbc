#pragma once
#include <string>

namespace platform {

// The system's text for an error number ("Permission denied").
std::string SystemErrorText(int error);

}  // namespace platform
