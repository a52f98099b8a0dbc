/*
 * Runs the bridge's start-up in a fixed order. It claims the single-instance mutex, checks that
 * the suite's executable can be found, and parses the command line against the three open/close
 * options. It then turns on test mode if asked, creates the window, hands the services their
 * settings and runs the message loop. Any failure before the loop ends the program quietly with
 * exit code 0.
 */
#include "webbridge/shell/bridge_app.h"

#include <cstdio>
#include <cstring>

#include "base/codepage.h"
#include "platform/application.h"
#include "webbridge/base/log_sink.h"
#include "webbridge/base/suite_locator.h"
#include "webbridge/shell/bridge_window.h"

namespace webbridge {
namespace {

constexpr char kOptionFormat[] = "%%?[t|testZu]?=close%%?[f|filewatch]?=%s%%?[w|webwatch]?=%s";
constexpr char kOpen[] = "open";
constexpr char kClose[] = "close";
constexpr char kTestZu[] = "testZu";
constexpr char kFileWatch[] = "filewatch";
constexpr char kWebWatch[] = "webwatch";
constexpr wchar_t kSuiteMissingLog[] =
    L"VoVedezoVoriZodir.exe=>【error】注册表中找不到目标助手的键值，退出程序";

}  // namespace

std::unique_ptr<platform::NamedMutex> EnsureSingleInstance() {
  // An existing mutex means another instance is running; the alreadyExisted check below still
  // catches one that appears between this call and Create.
  if (platform::NamedMutex::Open(kInstanceMutex)) return nullptr;
  bool alreadyExisted = false;
  auto mutex = platform::NamedMutex::Create(kInstanceMutex, true, &alreadyExisted);
  if (!mutex || alreadyExisted) return nullptr;
  return mutex;
}

bool CheckSuiteInstalled() {
  if (FindSuiteExecutable(kSuiteInstallerId) != kUnknown) return true;
  AppendLog(kSuiteMissingLog);
  return false;
}

std::string BuildOptionString() {
  char buffer[260];
  std::snprintf(buffer, sizeof buffer, kOptionFormat, kClose, kOpen);
  return buffer;
}

bool IsOpen(const CCmdLineParser& parser, const char* name) {
  const char* value = parser.GetValue(name);
  return value && std::strcmp(value, kOpen) == 0;
}

void StartServices(platform::WindowHandle window, const CCmdLineParser& parser,
                   const BridgeServices& services) {
  services.setWatcherWindow(window);
  if (IsOpen(parser, kWebWatch)) services.startJsonpServer();
  if (IsOpen(parser, kFileWatch)) services.applyWatchSetting();
}

int RunBridge(platform::Application& app, const std::wstring& commandLine,
              const BridgeServices& services) {
  auto instance = EnsureSingleInstance();
  if (!instance) return 0;
  if (!CheckSuiteInstalled()) return 0;

  std::unique_ptr<BridgeWindow> window;
  {
    // The parser lives only in this block, so it is gone before the loop runs, while the window
    // outlives it.
    CCmdLineParser parser(codepage::WideToAcp(commandLine));
    parser.Parse(BuildOptionString());  // a failure keeps what matched so far
    // Test mode has to be set before the window is created, because creation reads it to decide
    // whether the log view gets its controls.
    if (IsOpen(parser, kTestZu)) EnterTestMode();
    window = BridgeWindow::Create(services.applyWatchSetting);
    if (!window) return 0;
    StartServices(window->handle(), parser, services);
  }
  return app.Exec();  // the window's destruction ends it with 0
}

}  // namespace webbridge
