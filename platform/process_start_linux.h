#pragma once
// Starting a child for the desktop opener, which maps the start's reason for
// failing onto the shell's answers.
#include <memory>
#include <string>

#include "platform/process.h"

namespace platform {

// errno-style result: 0 with *out set, or the reason the start failed.
int StartChild(const std::string& exePath, const std::string& arguments, const std::string& workDir,
               std::unique_ptr<Process>* out);

}  // namespace platform
