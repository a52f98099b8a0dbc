#pragma once
// The bridge's only log: kept and shown in the test view, discarded otherwise.
// Safe from any thread.
#include <string>

namespace webbridge {

void AppendLog(const std::wstring& text);
void ClearLog();

}  // namespace webbridge
