/*
 * Keeps the process's single log text in one mutex-guarded state and mirrors the whole text into
 * an attached view after each append or clear. Appends are dropped until EnterTestMode sets test
 * mode; after that each line ends in CRLF. ResetLogForTests returns mode, text and view to their
 * starting values between tests.
 */
#include "webbridge/shell/log_sink.h"

#include <mutex>

#include "platform/log_view.h"

namespace webbridge {
namespace {

struct LogState {
  std::mutex mutex;  // appends, clears and the view's text go together
  int testMode = 0;
  std::wstring text;
  platform::LogView* view = nullptr;
};

LogState& State() {
  // Never deleted, so no static destructor can take the state away from a thread still logging at
  // process end.
  static LogState* state = new LogState;  // used until the process ends, by any thread
  return *state;
}

void ShowLocked(LogState& s) {
  if (s.view) s.view->SetText(s.text);
}

}  // namespace

void AppendLog(const std::wstring& text) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.testMode) return;
  s.text += text;
  s.text += L"\r\n";
  ShowLocked(s);
}

void ClearLog() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.text.clear();
  ShowLocked(s);
}

void EnterTestMode() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.text.clear();
  s.testMode = 1;
}

int TestMode() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  return s.testMode;
}

void AttachLogView(platform::LogView* view) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.view = view;
}

// Clears only the view it is given, so a late detach of an old view leaves a newer one attached.
void DetachLogView(platform::LogView* view) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.view == view) s.view = nullptr;
}

std::wstring LogText() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  return s.text;
}

void ResetLogForTests() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.testMode = 0;
  s.text.clear();
  s.view = nullptr;
}

}  // namespace webbridge
