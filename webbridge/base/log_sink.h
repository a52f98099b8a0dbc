#pragma once
// The bridge's only log: kept and shown in the test view, discarded otherwise.
// Safe from any thread.
#include <cstddef>
#include <string>

namespace platform {
class LogView;
}

namespace webbridge {

// The log keeps its newest lines only.
inline constexpr size_t kMaxLogLines = 5000;

// Appends the text and "\r\n" and shows the whole log in the test view.
// Does nothing at all outside test mode.
void AppendLog(const std::wstring& text);
void ClearLog();

// In test mode the main window is shown and the log kept. Entering it
// empties the log.
void EnterTestMode();
bool InTestMode();

// The view whose text box shows the log. The caller keeps the view alive
// until it detaches it; detaching a view that is not attached does nothing.
void AttachLogView(platform::LogView* view);
void DetachLogView(platform::LogView* view);

// The log as it stands; for tests.
std::wstring LogText();

// Back to the state at process start (test mode off, empty log); for tests.
void ResetLogForTests();

}  // namespace webbridge
