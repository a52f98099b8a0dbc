// Main of every unit-test binary: the environment each test expects is set
// here, so a binary behaves the same under ctest and when run by hand.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/environment.h"

namespace {

void SetUnlessSet(const std::string& name, const std::string& value) {
  if (!platform::testing::GetEnvironment(name)) platform::testing::SetEnvironment(name, value);
}

}  // namespace

int main(int argc, char** argv) {
  SetUnlessSet("QT_QPA_PLATFORM", "offscreen");
  SetUnlessSet("LT_BUILD_DIR", LT_BUILD_DIR);
  std::string env = LT_TEST_ENV;  // "A=1;B=2" from lt_test(... ENV ...)
  for (size_t start = 0; start < env.size();) {
    size_t end = env.find(';', start);
    if (end == std::string::npos) end = env.size();
    std::string item = env.substr(start, end - start);
    if (size_t eq = item.find('='); eq != std::string::npos)
      platform::testing::SetEnvironment(item.substr(0, eq), item.substr(eq + 1));
    start = end + 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
