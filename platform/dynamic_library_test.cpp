#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace platform {
namespace {

TEST(DynamicLibraryTest, LoadsAFileNamedLikeAWindowsLibrary) {
  LoadError error;
  auto lib = DynamicLibrary::Load(LT_PROBE_LIBRARY, &error);
  ASSERT_NE(lib, nullptr) << error.text;
  EXPECT_TRUE(lib->path().ends_with("/probe.dll"));
  auto* answer = lib->Function<int()>("probe_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(lib->Symbol("no_such_symbol"), nullptr);

  // A bare name is the file beside the program (the tests are built beside it).
  auto besideUs = DynamicLibrary::Load("probe.dll", &error);
  ASSERT_NE(besideUs, nullptr) << error.text;
  EXPECT_EQ(besideUs->Function<int()>("probe_answer")(), 42);
}

TEST(DynamicLibraryTest, FailureExplainsItself) {
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {"/nonexistent/p2pdll.dll", ENOENT},
      {"p2pdll.dll", ENOENT},  // a bare name is looked for beside the program only
      {std::string(LT_PLATFORM_TESTDATA) + "/probe_library.cpp", ENOEXEC},  // not a library
  };
  for (const Case& c : cases) {
    LoadError error;
    EXPECT_EQ(DynamicLibrary::Load(c.path, &error), nullptr) << c.path;
    EXPECT_EQ(error.code, c.code) << c.path;
    const std::string file = std::filesystem::path(c.path).filename().string();
    EXPECT_NE(error.text.find(file), std::string::npos) << "the explanation names the file: " << error.text;
  }
}

}  // namespace
}  // namespace platform
