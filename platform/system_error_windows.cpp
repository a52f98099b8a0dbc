/*
 * Passes the number through as a GetLastError code for its text.
 */
#include "platform/system_error.h"
#include "platform/windows_text.h"

namespace platform {

std::string SystemErrorText(int error) { return windows::ErrorText(static_cast<unsigned long>(error)); }

}  // namespace platform
