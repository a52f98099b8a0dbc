// The delta package's list: what is written reads back the same, and the
// reader refuses every line that would write outside the folder, collide with
// another file or carry a value out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/delta/delta_list.h"

namespace update {
namespace {

// Valid lower-case 64-character hashes that differ, as needed by patch entries.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

const std::string kHeader = "LTDL 1\nedition 7\nfrom 3.0.0.1\nto 3.0.0.2\n";

TEST(DeltaList, WrittenListReadsBackWithEveryKind) {
  DeltaList list{"7", "3.0.0.1", "3.0.0.2", {}};
  // The path holds a space, which must survive as part of the rest of the line.
  list.entries.push_back({DeltaKind::kPatch, kA, kB, 2097152, "bin/Main Program.exe"});
  // In memory a whole entry has an empty old hash, in text a "-"; size 0 is allowed.
  list.entries.push_back({DeltaKind::kWhole, "", kA, 0, "data/new.ini"});
  list.entries.push_back({DeltaKind::kSame, kB, kB, 5, "lang/zh-CN.txt"});
  std::string text, error;
  ASSERT_TRUE(WriteDeltaList(list, &text, &error)) << error;
  EXPECT_EQ(text, kHeader + "patch " + kA + " " + kB + " 2097152 bin/Main Program.exe\n" + "whole - " + kA +
                      " 0 data/new.ini\n" + "same " + kB + " " + kB + " 5 lang/zh-CN.txt\n");

  DeltaList read;
  ASSERT_TRUE(ReadDeltaList(text, &read, &error)) << error;
  EXPECT_EQ(read.edition, "7");
  EXPECT_EQ(read.fromVersion, "3.0.0.1");
  EXPECT_EQ(read.toVersion, "3.0.0.2");
  ASSERT_EQ(read.entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.entries[i].kind, list.entries[i].kind);
    EXPECT_EQ(read.entries[i].oldSha256, list.entries[i].oldSha256);
    EXPECT_EQ(read.entries[i].newSha256, list.entries[i].newSha256);
    EXPECT_EQ(read.entries[i].newSize, list.entries[i].newSize);
    EXPECT_EQ(read.entries[i].path, list.entries[i].path);
  }
  EXPECT_EQ(read.entries[0].PackageEntryName(), "patch/bin/Main Program.exe");
  EXPECT_EQ(read.entries[1].PackageEntryName(), "file/data/new.ini");
  // A same entry has no content in the package.
  EXPECT_EQ(read.entries[2].PackageEntryName(), "");

  // The writer refuses what its reader would.
  list.entries.push_back({DeltaKind::kWhole, "", kA, 1, "../escape.dll"});
  EXPECT_FALSE(WriteDeltaList(list, &text, &error));
  EXPECT_NE(error.find("line 8"), std::string::npos) << error;
}

TEST(DeltaList, ReaderRefusesEachBadLineWithItsReason) {
  // Prefixes ending in a space, so each case appends only a path.
  const std::string whole = "whole - " + kA + " 10 ";
  const std::string patch = "patch " + kA + " " + kB + " 10 ";
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "not a delta list"},
      {"LTDL 2\nedition 7\nfrom 3.0.0.1\nto 3.0.0.2\n", "not a delta list"},
      {"LTDL 1\nedition x\nfrom 3.0.0.1\nto 3.0.0.2\n", "no edition"},
      {"LTDL 1\nedition 7\nfrom 3.0.0\nto 3.0.0.2\n", "no from version"},
      {"LTDL 1\nedition 7\nfrom 3.0.0.1\nto 3.0.0.65536\n", "no to version"},
      {"LTDL 1\nedition 7\nto 3.0.0.2\nfrom 3.0.0.1\n", "no from version"},
      {kHeader + whole + "a.dll", "does not end"},
      {kHeader + whole + "a.dll\r\n", "carriage return"},
      {kHeader + "copy - " + kA + " 10 a.dll\n", "line 5: an unknown kind"},
      {kHeader + whole + "/etc/passwd\n", "absolute"},
      {kHeader + whole + "../up.dll\n", "\"..\""},
      {kHeader + whole + "bin/../../up.dll\n", "\"..\""},
      {kHeader + whole + "bin/./a.dll\n", "\"..\""},
      {kHeader + whole + "bin//a.dll\n", "empty path piece"},
      {kHeader + whole + "bin/\n", "empty path piece"},
      {kHeader + whole + "C:/Windows/a.dll\n", "':'"},
      {kHeader + whole + "bin\\..\\..\\a.dll\n", "'\\'"},
      {kHeader + whole + "a.dll:stream\n", "':'"},
      {kHeader + whole + "a\tb.dll\n", "control character"},
      {kHeader + whole + "bin./a.dll\n", "dot or space"},
      {kHeader + whole + "a.dll \n", "dot or space"},
      {kHeader + whole + "bin/nul.txt\n", "device"},
      {kHeader + whole + "COM1\n", "device"},
      {kHeader + whole + "\n", "empty path"},
      {kHeader + whole + "a.dll\n" + whole + "a.dll\n", "line 6: the path is listed twice"},
      {kHeader + whole + "Bin/A.dll\n" + whole + "bin/a.DLL\n", "listed twice"},
      {kHeader + whole + "bin\n" + whole + "bin/a.dll\n", "below a listed file"},
      {kHeader + whole + "bin/a.dll\n" + whole + "BIN\n", "listed twice"},
      {kHeader + "whole " + kA + " " + kB + " 10 a.dll\n", "bad old SHA-256"},
      {kHeader + "patch - " + kB + " 10 a.dll\n", "bad old SHA-256"},
      {kHeader + "patch " + std::string(63, 'a') + " " + kB + " 10 a.dll\n", "bad old SHA-256"},
      {kHeader + "patch " + kA + " " + std::string(64, 'A') + " 10 a.dll\n", "bad new SHA-256"},
      {kHeader + "patch " + kA + " " + std::string(63, 'b') + "g 10 a.dll\n", "bad new SHA-256"},
      {kHeader + "patch " + kA + " " + kA + " 10 a.dll\n", "agree"},
      {kHeader + "same " + kA + " " + kB + " 10 a.dll\n", "differ"},
      {kHeader + "patch " + kA + " " + kB + " 010 a.dll\n", "bad size"},
      {kHeader + "patch " + kA + " " + kB + " -1 a.dll\n", "bad size"},
      {kHeader + "patch " + kA + " " + kB + " 1152921504606846977 a.dll\n", "bad size"},
      {kHeader + "patch " + kA + " " + kB + " 99999999999999999999 a.dll\n", "bad size"},
      {kHeader + "patch " + kA + " " + kB + "  a.dll\n", "bad size"},
      {kHeader + patch.substr(0, 20) + "\n", "bad old SHA-256"},
  };
  // Every case checks both the refusal and that its reason text appears in the error.
  for (const Case& c : cases) {
    DeltaList list;
    // A marker that must survive a refused read.
    list.edition = "unchanged";
    std::string error;
    EXPECT_FALSE(ReadDeltaList(c.text, &list, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << "\n -> " << error;
    EXPECT_EQ(list.edition, "unchanged") << "a refused list leaves nothing behind";
  }

  // The largest size and a list with no file are fine.
  DeltaList list;
  std::string error;
  // The largest size the reader accepts, one below the refused case above, with spaces in both
  // path pieces.
  EXPECT_TRUE(ReadDeltaList(kHeader + "patch " + kA + " " + kB + " 1152921504606846976 a b/c d.dll\n", &list, &error))
      << error;
  EXPECT_EQ(list.entries.at(0).path, "a b/c d.dll");
  // The header alone is a valid list with no entries.
  EXPECT_TRUE(ReadDeltaList(kHeader, &list, &error)) << error;
  EXPECT_TRUE(list.entries.empty());
  // Text over the byte limit is refused by size before its content is parsed.
  EXPECT_FALSE(ReadDeltaList(kHeader + std::string(kDeltaListMaxBytes, 'x'), &list, &error));
}

TEST(DeltaList, ReleaseVersionsAndPackageName) {
  // Leading zeros pass while a part has at most five digits; "000001" has six and fails.
  for (const char* good : {"0.0.0.0", "3.0.10.65535", "00003.1.2.3"}) EXPECT_TRUE(IsReleaseVersion(good)) << good;
  for (const char* bad : {"", "3.0.0", "3.0.0.1.0", "3..0.1", "3.0.0.65536", "3.0.0.000001", "3.0.0.a", ".3.0.0"}) {
    EXPECT_FALSE(IsReleaseVersion(bad)) << bad;
  }
  // The version is put into the name as given.
  EXPECT_EQ(DeltaPackageFileName("3.0.0.1"), "delta_from_3.0.0.1.zip");
}

}  // namespace
}  // namespace update
