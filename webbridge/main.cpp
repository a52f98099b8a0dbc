// The bridge program: a background process with a hidden window.
#include <string>
#include <vector>

#include "common/codepage.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "webbridge/shell/bridge_app.h"

int main(int argc, char** argv) {
  platform::Application app(argc, argv);
  // The command line as the system would hand it over: one text, without
  // the program name; arguments with spaces are quoted.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return webbridge::RunBridge(app, codepage::AcpToWide(platform::JoinCommandLine(arguments)));
}
