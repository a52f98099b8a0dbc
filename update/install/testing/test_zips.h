#pragma once
// Test support: the archives of make_test_zips.py, made by the real writers
// (Info-ZIP, Python's zipfile, 7-Zip): once per test process in a private
// folder, or when the test was built where the test runs without the writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace update::testing {

namespace fs = std::filesystem;

using platform::testing::GenericText;
using platform::testing::ReadFile;
using platform::testing::TempFolder;
using platform::testing::WriteFile;

#ifdef LT_TEST_ZIPS_DIR
// The folder with tree/ and the archives, made beside the test program.
inline const fs::path& TestZips() {
  static const fs::path zips = LT_TEST_ZIPS_DIR;
  EXPECT_TRUE(fs::is_directory(zips / "tree")) << zips << " is missing: build the test_zips target";
  return zips;
}
#else
inline constexpr const char* kDebianPython = "/usr/bin/python3";

// The folder with tree/ and the archives; fails the test with the script's
// message (what to install) when they cannot be made.
inline const fs::path& TestZips() {
  static TempFolder folder;
  static std::string failure = [] {
    if (!fs::exists(kDebianPython)) return std::string("python3 is missing: install the Debian package python3");
    platform::testing::ChildProcess maker(kDebianPython, {LT_MAKE_TEST_ZIPS, (folder.path() / "zips").string()});
    const int code = maker.Wait();
    return code == 0 ? std::string() : "make_test_zips.py failed (exit " + std::to_string(code) + "); see its message above";
  }();
  EXPECT_EQ(failure, "");
  static const fs::path zips = folder.path() / "zips";
  return zips;
}
#endif

// Every file and folder below `root`, relative with forward slashes, with the
// files' bytes (folders map to "/").
inline std::map<std::string, std::string> TreeContents(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out[GenericText(fs::relative(it->path(), root))] = it->is_directory() ? "/" : ReadFile(it->path());
  }
  return out;
}

// The archives of the general-purpose writers, each holding the whole tree.
inline constexpr const char* kWriterZips[] = {"infozip.zip",    "infozip64.zip",       "infozip-stream.zip",
                                              "python.zip",     "python64-stream.zip", "7zip.zip"};

// A scratch folder to unpack into, and the archives by name.
class UnpackFolder : public ::testing::Test {
 protected:
  fs::path Zip(const std::string& name) const { return TestZips() / name; }
  fs::path Out() const { return scratch_.path() / "out"; }

  TempFolder scratch_;
};

}  // namespace update::testing
