#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/process.h"

namespace platform {
namespace {

using namespace std::string_literals;

std::unique_ptr<Process> StartPiped(const std::string& arguments) {
  StartOptions options;
  options.pipeStandardStreams = true;
  std::string error;
  auto child = StartProcess(PROC_CHILD, arguments, "", ShowWindow::Hidden, options, &error);
  EXPECT_TRUE(child) << error;
  if (child) child->CloseInput();
  return child;
}

// Output into a pipe is no terminal. (A terminal of its own cannot be given
// to a child here; the answer's other side is seen by hand.)
TEST(ConsoleTest, OutputIntoAPipeIsNoTerminal) {
  auto child = StartPiped("console");
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->Wait(60000));
  EXPECT_EQ(child->ExitCode(), 0u);
}

// Line ends of either kind, a lone "\r", NUL, Ctrl-Z and bytes above 0x7F
// reach a pipe as written: nothing is added, translated or cut.
TEST(ConsoleTest, WrittenBytesReachAPipeUnchanged) {
  const std::string bytes = "one\r\ntwo\nthree\r\x00\x1a\xff\xe4\r\n\n"s;
  std::string hex;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  auto child = StartPiped("write-output " + hex);
  ASSERT_TRUE(child);
  std::string output;
  char buffer[256];
  for (int n; (n = child->ReadOutput(buffer, sizeof buffer, 10000)) > 0;) output.append(buffer, static_cast<size_t>(n));
  ASSERT_TRUE(child->Wait(60000));
  EXPECT_EQ(child->ExitCode(), 0u);
  EXPECT_EQ(output, bytes);
}

}  // namespace
}  // namespace platform
