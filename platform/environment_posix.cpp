/*
 * Reads and sets environment variables through the C library's getenv, setenv and unsetenv.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::string EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
  // An empty value unsets the variable, so reading it back gives "" either way.
  if (value.empty()) return ::unsetenv(name.c_str()) == 0;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace platform
