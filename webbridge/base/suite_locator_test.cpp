/*
 * Tests the suite locator in the temporary machine root that SuiteFixture provides: records are
 * written to HKEY_LOCAL_MACHINE with WriteRecord, files and folders are made below root_, and a
 * drive path such as "C:\Suite\" names a folder under drives/c. The tests that loop over cases
 * call TearDown and SetUp for each case, so every case starts again from the fixture's initial
 * state.
 */
#include "webbridge/base/suite_locator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/codepage.h"
#include "platform/registry.h"
#include "platform/testdata/temp_machine_root.h"
#include "webbridge/base/log_sink.h"
#include "webbridge/base/testing/suite_fixture.h"

namespace webbridge {
namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;

class SuiteLocator : public testing::SuiteFixture {};

TEST_F(SuiteLocator, UninstallKeyFollowsTheWow64View) {
  // found holds only when the key that the locator builds under the given WOW64 setting is the key
  // the record was written to; a record in the other branch must give kUnknown.
  struct Case {
    bool wow64;
    bool recordUnderWow6432Node;
    bool found;
  } cases[] = {{false, false, true}, {false, true, false}, {true, true, true}, {true, false, false}};
  for (const auto& c : cases) {
    // std::to_string of a bool gives "0" or "1", so the trace reads "10" for WOW64 with the record
    // in the native branch.
    SCOPED_TRACE(std::to_string(c.wow64) + std::to_string(c.recordUnderWow6432Node));
    TearDown();
    SetUp();
    SetWow64(c.wow64);
    std::wstring key = std::wstring(L"SOFTWARE\\") +
                       (c.recordUnderWow6432Node ? L"Wow6432Node\\" : L"") +
                       L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                       L"{657F323A-E812-4982-80BA-6E2A70E4D7AA}_is1";
    EXPECT_EQ(UninstallKeyPath(kSuiteInstallerId) == key, c.found);
    std::string folder = MakeFolder("drives/c/Suite");
    // The trailing backslash is needed because InstalledPath appends the file name without a
    // separator of its own.
    WriteRecord(key, "C:\\Suite\\");
    MakeFile("drives/c/Suite/DoRevide.exe");
    EXPECT_EQ(FindSuiteExecutable(kSuiteInstallerId),
              c.found ? codepage::Utf8ToWide(folder + "/DoRevide.exe") : kUnknown);
  }
}

TEST_F(SuiteLocator, ExecutableMustBeAFileInTheRecordedFolder) {
  struct Case {
    const char* what;
    std::string location;  // InstallLocation as the installer wrote it
    const char* made;      // what exists below the root
    // True makes DoRevide.exe a folder, which IsExistingFile rejects.
    bool asFolder;
    std::string expected;  // relative to the root; "" = UNKNOW
  } cases[] = {
      {"Windows path", "C:\\Program Files\\Zu ZE Zivud\\", "drives/c/Program Files/Zu ZE Zivud",
       false, "drives/c/Program Files/Zu ZE Zivud/DoRevide.exe"},
      {"local path", "<root>/suite/", "suite", false, "suite/DoRevide.exe"},
      {"no such file", "C:\\Suite\\", nullptr, false, ""},
      {"a folder of that name", "C:\\Suite\\", "drives/c/Suite", true, ""},
      {"drive that does not exist", "Q:\\Suite\\", "drives/c/Suite", false, ""},
      {"no record", "", "suite", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::string location = c.location;
    // rfind at position 0 tests for the "<root>" prefix; substr(6) drops those six characters, so
    // a root "/tmp/r" turns "<root>/suite/" into "/tmp/r/suite/".
    if (location.rfind("<root>", 0) == 0) {
      // Where the root itself lies on a drive, its path is a drive path, which
      // in a machine root names a folder of the root's own drive C.
      if (root_.size() > 1 && root_[1] == ':') continue;
      location = root_ + location.substr(6);
    }
    // An empty location stands for the "no record" case, in which nothing is written.
    if (!location.empty()) WriteRecord(UninstallKeyPath(kSuiteInstallerId), location);
    if (c.made) {
      MakeFolder(c.made);
      if (c.asFolder) {
        MakeFolder(std::string(c.made) + "/DoRevide.exe");
      } else {
        MakeFile(std::string(c.made) + "/DoRevide.exe");
      }
      MakeFile(std::string(c.made) + "/Mivora.exe");
    }
    std::wstring expected =
        c.expected.empty() ? kUnknown : codepage::Utf8ToWide(root_ + "/" + c.expected);
    EXPECT_EQ(FindSuiteExecutable(kSuiteInstallerId), expected);
  }
}

// The record exists with an empty InstallLocation, and the working folder is the root that holds
// both files, so a bare file name would have been found there.
TEST_F(SuiteLocator, EmptyInstallLocationDoesNotSearchTheWorkingFolder) {
  WriteRecord(UninstallKeyPath(kSuiteInstallerId), "");
  MakeFile("DoRevide.exe");
  MakeFile("Mivora.exe");
  fs::path before = fs::current_path();
  fs::current_path(root_);
  std::wstring exe = FindSuiteExecutable(kSuiteInstallerId);
  // Seeded with a non-empty value so that the test shows a failed FindSuiteFile empties it.
  std::wstring file = L"x";
  bool found = FindSuiteFile(kSuiteInstallerId, &file);
  fs::current_path(before);
  EXPECT_EQ(exe, kUnknown);
  EXPECT_FALSE(found);
  EXPECT_EQ(file, L"");
}

TEST_F(SuiteLocator, SuiteFileAnswersPathOrFalse) {
  std::string folder = MakeFolder("drives/c/Suite");
  WriteRecord(UninstallKeyPath(kSuiteInstallerId), "C:\\Suite\\");
  std::wstring path = L"stale";
  EXPECT_FALSE(FindSuiteFile(kSuiteInstallerId, &path));
  EXPECT_EQ(path, L"");
  // Same record, this time with the file present.
  MakeFile("drives/c/Suite/Mivora.exe");
  EXPECT_TRUE(FindSuiteFile(kSuiteInstallerId, &path));
  EXPECT_EQ(path, codepage::Utf8ToWide(folder + "/Mivora.exe"));
}

TEST_F(SuiteLocator, ReadMachineStringAnswersEmptyOnAnyFailure) {
  const std::wstring key = L"SOFTWARE\\Lumitrack\\Probe";
  EXPECT_EQ(ReadMachineString(key, L"Name"), L"");
  WriteRecord(key, "");
  ASSERT_TRUE(registry::WriteString(registry::Hive::LocalMachine, "SOFTWARE\\Lumitrack\\Probe",
                                    "Name", "值 value"));
  ASSERT_TRUE(registry::WriteDword(registry::Hive::LocalMachine, "SOFTWARE\\Lumitrack\\Probe",
                                   "Number", 7));
  // Text that is not ASCII comes back intact through the UTF-8 conversion of both name and data.
  EXPECT_EQ(ReadMachineString(key, L"Name"), L"值 value");
  EXPECT_EQ(ReadMachineString(key, L"Missing"), L"");
  // A DWORD value is not text, so it reads as empty as well.
  EXPECT_EQ(ReadMachineString(key, L"Number"), L"");
}

TEST_F(SuiteLocator, UserSettingPathIsCachedAndLoggedOnce) {
  EnterTestMode();
  std::wstring documents = codepage::Utf8ToWide(root_ + "/Users/Public/Documents");
  std::wstring expected = documents + L"/DoRevide/Zu ZE Zivud/RunTime/UserSetting.ini";
  EXPECT_EQ(GetDocumentsFolder(), documents);
  EXPECT_EQ(GetUserSettingPath(), expected);
  EXPECT_EQ(GetUserSettingPath(), expected);
  // Two calls write one log line: only the call that fills the cache logs, and the line is the log
  // text followed at once by the path.
  EXPECT_EQ(LogText(), L"获取配置文件路径" + expected + L"\r\n");

  // A new machine root is not noticed: the values live for the process.
  UseRoot(MakeFolder("other"));
  // Both caches keep the first root's values after UseRoot.
  EXPECT_EQ(GetUserSettingPath(), expected);
  EXPECT_EQ(GetDocumentsFolder(), documents);
}

TEST_F(SuiteLocator, ProductVersionTextTakesTheProductVersion) {
  // A program whose file and product versions differ (1.2.3.4 and 5.6.7.8).
  std::string program = MakeFolder("bin") + "/Zu ZE Zivud.exe";
  ASSERT_TRUE(fs::is_regular_file(PE_FIXTURE_DIR "/version64.exe"))
      << "the PE fixtures were not built: install binutils-mingw-w64-x86-64 and build again";
  fs::copy_file(PE_FIXTURE_DIR "/version64.exe", program);
  EXPECT_EQ(GetProductVersionText(codepage::Utf8ToWide(program)), "5.6.7.8");

  std::string plain = MakeFolder("bin") + "/plain.exe";
  fs::copy_file(PE_FIXTURE_DIR "/plain64.exe", plain);
  // Without version information the first part is -1 and the others 0; a missing file gives the
  // same text.
  EXPECT_EQ(GetProductVersionText(codepage::Utf8ToWide(plain)), "-1.0.0.0");
  EXPECT_EQ(GetProductVersionText(codepage::Utf8ToWide(root_ + "/missing.exe")), "-1.0.0.0");
}

}  // namespace
}  // namespace webbridge
