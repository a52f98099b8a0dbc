#pragma once
// The process's environment variables, as text.
#include <string>

namespace platform {

// The variable's value; "" when it is not set.
std::string EnvironmentValue(const std::string& name);

// Sets the variable for this process and the programs it starts; an empty
// value removes it. False when the system refuses.
bool SetEnvironmentValue(const std::string& name, const std::string& value);

}  // namespace platform
