/*
 * Starts a suite program through the shell, hidden and without waiting for it. The program path is
 * converted to UTF-8, and a failed start is logged with the shell's answer.
 */
#include "webbridge/base/suite_program.h"

#include "base/codepage.h"
#include "platform/process.h"
#include "webbridge/base/log_sink.h"

namespace webbridge {
namespace {

constexpr wchar_t kStartFailedLog[] = L"启动程序失败:";
constexpr wchar_t kShellAnswerLog[] = L" 错误码:";

}  // namespace

bool OpenSuiteProgram(const std::wstring& program, const std::string& arguments) {
  int result = platform::ShellOpen(codepage::WideToUtf8(program), arguments, "",
                                   platform::ShowWindow::Hidden);
  // Only an answer above 32 counts as a start.
  if (result > 32) return true;
  AppendLog(kStartFailedLog + program + kShellAnswerLog + std::to_wstring(result));
  return false;
}

}  // namespace webbridge
