#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/module_path.h"

namespace platform {
namespace {

TEST(DynamicLibraryTest, LoadsAFileNamedLikeAWindowsLibrary) {
  std::string error;
  auto lib = DynamicLibrary::Load(LT_PROBE_LIBRARY, &error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_TRUE(lib->path().ends_with("/probe.dll"));
  auto* answer = lib->Function<int()>("probe_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(lib->Symbol("no_such_symbol"), nullptr);
}

TEST(DynamicLibraryTest, FailureExplainsItself) {
  struct Case {
    std::string path;
  } cases[] = {
      {"/nonexistent/p2pdll.dll"},
      {"p2pdll.dll"},  // a bare name is looked for beside the program only
      {std::string(LT_PLATFORM_TESTDATA) + "/probe_library.cpp"},  // not a library
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(DynamicLibrary::Load(c.path, &error), nullptr) << c.path;
    EXPECT_FALSE(error.empty()) << c.path;
  }
}

TEST(ModulePathTest, NamesThisTestProgramAndItsFolder) {
  std::string exe = ModuleFileName();
  EXPECT_EQ(std::filesystem::path(exe).filename(), "platform_system_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(exe));
  std::string dir = ModuleDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_NE(dir[dir.size() - 2], '/');
  EXPECT_EQ(dir + "platform_system_test", exe);
}

}  // namespace
}  // namespace platform
