#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/positional_file.h"
#include "platform/testing/temp_folder.h"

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

// A library checked through its open file is loaded from it, whatever is at
// its name by then (Windows refuses the swap while the file is open).
TEST(DynamicLibraryTest, ALibraryLoadedFromItsCheckedFileIsThatFile) {
  testing::TempFolder dir("lt-library");
  const std::filesystem::path path = dir.path() / "p2pdll.dll";
  std::filesystem::copy_file(LT_PROBE_LIBRARY, path);
  std::ofstream(dir.path() / "swapped.dll") << "not the checked library";
  PositionalFile checked = PositionalFile::Open(path.string(), PositionalFile::Mode::ReadOnlyPinned);
  ASSERT_TRUE(checked.valid());

  std::error_code swapped;
  std::filesystem::rename(dir.path() / "swapped.dll", path, swapped);
#ifdef _WIN32
  EXPECT_TRUE(swapped) << "the checked library cannot be replaced while it is open";
#else
  ASSERT_FALSE(swapped) << swapped.message();
#endif
  LoadError error;
  auto lib = DynamicLibrary::Load(checked, path.string(), &error);
  ASSERT_NE(lib, nullptr) << error.text;
  EXPECT_EQ(lib->path(), path.string());
  ASSERT_NE(lib->Function<int()>("probe_answer"), nullptr);
  EXPECT_EQ(lib->Function<int()>("probe_answer")(), 42);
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
