#pragma once
// Starting the suite's programs, as the bridge does for a web page's message
// and for a finished package.
#include <string>

namespace webbridge {

// Opens `program` through the shell, hidden, with `arguments` as its command
// line (UTF-8), and does not wait for it. True when the shell started it; otherwise
// the program and the shell's answer are logged and nothing runs.
bool OpenSuiteProgram(const std::wstring& program, const std::string& arguments);

}  // namespace webbridge
