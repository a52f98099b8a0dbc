#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace platform {
namespace {

// Output into a pipe is no terminal. (A terminal of its own cannot be given
// to a child here; the answer's other side is seen by hand.)
TEST(ConsoleTest, OutputIntoAPipeIsNoTerminal) {
  StartOptions options;
  options.pipeStandardStreams = true;
  std::string error;
  auto child = StartProcess(PROC_CHILD, "console", "", ShowWindow::Hidden, options, &error);
  ASSERT_TRUE(child) << error;
  child->CloseInput();
  ASSERT_TRUE(child->Wait(60000));
  EXPECT_EQ(child->ExitCode(), 0u);
}

}  // namespace
}  // namespace platform
