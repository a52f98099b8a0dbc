// Main of every unit-test binary: the environment each test expects is set
// here, so a binary behaves the same under ctest and when run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("LT_BUILD_DIR", LT_BUILD_DIR, 0);
  std::string env = LT_TEST_ENV;  // "A=1;B=2" from lt_test(... ENV ...)
  for (size_t start = 0; start < env.size();) {
    size_t end = env.find(';', start);
    if (end == std::string::npos) end = env.size();
    std::string item = env.substr(start, end - start);
    if (size_t eq = item.find('='); eq != std::string::npos)
      setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 1);
    start = end + 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
