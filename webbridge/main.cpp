// The bridge program: a background process with a hidden window.
#include <string>
#include <vector>

#include "base/codepage.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/system_info.h"
#include "webbridge/server/jsonp_server.h"
#include "webbridge/shell/bridge_app.h"
#include "webbridge/shell/services.h"
#include "webbridge/watch/app_watcher.h"
#include "webbridge/watch/watch_directory_manager.h"

int main(int argc, char** argv) {
  platform::Application app(argc, argv);

  // The services outlive the shell's window; each stops and joins its threads
  // when destroyed, the watcher before the manager it drives.
  webbridge::HttpWatchManager server;
  webbridge::IWatchDirectoryManager watchManager;
  webbridge::AppWatcher watcher(watchManager);

  webbridge::BridgeServices services;
  services.startJsonpServer = [&server] { server.Start(); };
  services.setWatcherWindow = [&watcher](platform::WindowHandle window) { watcher.SetWindow(window); };
  services.applyWatchSetting = [&watcher] { watcher.ApplyWatchSetting(); };

  // The command line as the system would hand it over: one text, without
  // the program name; arguments with spaces are quoted.
  // Not argv: on Windows it is in the code page; the layer's are UTF-8.
  std::vector<std::string> arguments = platform::ProcessArguments();
  if (!arguments.empty()) arguments.erase(arguments.begin());
  // The layer hands the arguments over in UTF-8.
  return webbridge::RunBridge(app, codepage::Utf8ToWide(platform::JoinCommandLine(arguments)),
                              services);
}
