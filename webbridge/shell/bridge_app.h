#pragma once
// Start-up of the bridge, from the single-instance rule to the message loop.
#include <memory>
#include <string>

#include "platform/application.h"
#include "platform/message_window.h"
#include "platform/named_mutex.h"
#include "webbridge/shell/cmd_line_parser.h"
#include "webbridge/shell/services.h"

namespace webbridge {

inline constexpr char kInstanceMutex[] = "MUTEX_webbridge_112233445566778899";

// Null when another instance runs (or the mutex cannot be made); otherwise
// the mutex, to be held until the process ends.
std::unique_ptr<platform::NamedMutex> EnsureSingleInstance();

// False, after logging why, when the suite's executable cannot be found.
bool CheckSuiteInstalled();

// "%?[t|testZu]?=close%?[f|filewatch]?=close%?[w|webwatch]?=open"
std::string BuildOptionString();

// True when the option's value is "open".
bool IsOpen(const CCmdLineParser& parser, const char* name);

// Tells the watcher the window, then starts the server and the watcher as
// the options ask.
void StartServices(platform::WindowHandle window, const CCmdLineParser& parser,
                   const BridgeServices& services);

// The whole program after the application object exists: the wide command
// line without the program name in, the exit code out.
int RunBridge(platform::Application& app, const std::wstring& commandLine,
              const BridgeServices& services);

}  // namespace webbridge
