#include "webbridge/base/log_sink.h"

#include <mutex>

#include "platform/log_view.h"

namespace webbridge {
namespace {

constexpr wchar_t kLineEnd[] = L"\r\n";

struct LogState {
  std::mutex mutex;  // appends, clears and the view's text go together
  bool testMode = false;
  std::wstring text;
  size_t lines = 0;  // line ends in text
  platform::LogView* view = nullptr;
};

size_t CountLineEnds(const std::wstring& text) {
  size_t n = 0;
  for (size_t at = text.find(kLineEnd); at != std::wstring::npos; at = text.find(kLineEnd, at + 2)) ++n;
  return n;
}

LogState& State() {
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
  s.text += kLineEnd;
  s.lines += CountLineEnds(text) + 1;
  // Only the newest lines are kept, so a bridge left running in test mode
  // neither grows without end nor copies an ever longer text per line.
  if (s.lines > kMaxLogLines) {
    size_t cut = 0;
    for (; s.lines > kMaxLogLines; --s.lines) cut = s.text.find(kLineEnd, cut) + 2;
    s.text.erase(0, cut);
  }
  ShowLocked(s);
}

void ClearLog() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.text.clear();
  s.lines = 0;
  ShowLocked(s);
}

void EnterTestMode() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.text.clear();
  s.lines = 0;
  s.testMode = true;
}

bool InTestMode() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  return s.testMode;
}

void AttachLogView(platform::LogView* view) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  s.view = view;
}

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
  s.testMode = false;
  s.text.clear();
  s.lines = 0;
  s.view = nullptr;
}

}  // namespace webbridge
