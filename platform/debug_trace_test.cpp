/*
 * Checks that the debug trace writes nothing while its variable is unset. It then checks that,
 * once the variable names a file, concurrent callers each leave exactly one whole line.
 */
#include "platform/debug_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/testing/environment.h"
#include "testdata/temp_machine_root.h"

namespace platform {
namespace {

using DebugTraceTest = platform::testing::TempMachineRoot;

TEST_F(DebugTraceTest, SilentUnlessAskedThenOneWholeLinePerCall) {
  std::string file = root_ + "/trace.txt";
  platform::testing::UnsetEnvironment("LUMITRACK_DEBUG_TRACE");
  OutputDebugString("nobody listens");
  EXPECT_FALSE(FileExists(file));

  platform::testing::SetEnvironment("LUMITRACK_DEBUG_TRACE", file);
  OutputDebugString("ends with newline\n");
  // Four threads writing 200 long lines each make torn or interleaved writes likely to show up.
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        OutputDebugString("thread " + std::to_string(t) + " line " + std::to_string(i) +
                          std::string(100, 'x'));
    });
  for (auto& th : threads) th.join();
  // Unset again so that later tests in this process see the trace silent.
  platform::testing::UnsetEnvironment("LUMITRACK_DEBUG_TRACE");

  std::string text;
  ASSERT_TRUE(ReadWholeFile(file, &text));
  std::istringstream in(text);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "ends with newline");
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    EXPECT_TRUE(line.ends_with(std::string(100, 'x'))) << line;
    seen.insert(line);
  }
  // The set counts distinct lines and 800 are expected, so a lost, merged or duplicated line
  // changes the count or fails the suffix check above.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace platform
