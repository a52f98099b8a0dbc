// Stands in for the suite's package-install program in the hand-off tests:
// appends each argument it was started with (argv[0] left out) on a line of
// its own, then "--", to the file named by LT_INSTALL_RECORD. One append per
// start, so starts that overlap never interleave.
#include <string>

#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/system_info.h"

int main() {
  const std::string record = platform::EnvironmentValue("LT_INSTALL_RECORD");
  if (record.empty()) return 2;
  const auto args = platform::ProcessArguments();
  std::string lines;
  for (size_t i = 1; i < args.size(); ++i) lines += args[i] + "\n";
  lines += "--\n";
  return platform::AppendToFile(record, lines) ? 0 : 1;
}
