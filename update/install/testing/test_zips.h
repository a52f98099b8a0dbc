#pragma once
// Test support: the archives of make_test_zips.py, made once per test process
// by the real writers (Info-ZIP, Python's zipfile, 7-Zip) in a private folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"

namespace update::testing {

namespace fs = std::filesystem;

inline constexpr const char* kDebianPython = "/usr/bin/python3";

using ScratchFolder = platform::testing::TempFolder;

// The folder with tree/ and the archives; fails the test with the script's
// message (what to install) when they cannot be made.
inline const fs::path& TestZips() {
  static ScratchFolder folder;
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

// Every file and folder below `root`, relative, with the files' bytes
// (folders map to "/").
inline std::map<std::string, std::string> TreeContents(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    out[rel] = it->is_directory() ? "/" : platform::testing::ReadFileBytes(it->path().string());
  }
  return out;
}

inline std::string ReadBytes(const fs::path& path) { return platform::testing::ReadFileBytes(path.string()); }

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace update::testing
