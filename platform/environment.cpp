/*
 * Reads an environment variable through getenv, giving "" when it is unset.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::string EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

}  // namespace platform
