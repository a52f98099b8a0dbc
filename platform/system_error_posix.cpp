#include "platform/system_error.h"

#include <string.h>

namespace platform {

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU variant may answer a static text instead of filling the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
