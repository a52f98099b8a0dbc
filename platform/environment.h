#pragma once
// The process's environment variables, as text.
#include <string>

namespace platform {

// The variable's value; "" when it is not set.
std::string EnvironmentValue(const std::string& name);

}  // namespace platform
