#pragma once
// The suite's recorded version: "DisplayVersion" of its uninstall record,
// which the updater rewrites after an incremental update.
#include <string>

#include "update/profile/suite_registry.h"

namespace update {

// Sets "DisplayVersion" under both keys where they exist; silent on failure.
void WriteDisplayVersion(const std::string& version);

}  // namespace update
