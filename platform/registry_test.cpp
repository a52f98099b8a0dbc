/*
 * Tests the .reg-file registry under the temporary machine root that TempMachineRoot provides,
 * with the WOW64 answer fixed to false unless a test sets it. The fixtures are an HKLM file in
 * regedit's UTF-16 form and a hand-written UTF-8 HKCU file. Reads are checked before and after
 * writes, and the raw hive text is inspected to see what the store writes. Other tests cover case
 * folding, subkey listing, views, platform-answered values, files that cannot be fully read,
 * removal lines, writers in two processes, and separate machine roots.
 */
#include "platform/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "testdata/temp_machine_root.h"

namespace platform::registry {
namespace {

using ::testing::ElementsAre;

constexpr char kUninstall[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{657F323A-E812-4982-80BA-6E2A70E4D7AA}_is1";
constexpr char kUninstall32[] =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{657F323A-E812-4982-80BA-6E2A70E4D7AA}_is1";
constexpr char kProfileList[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// The trailing backslash is kept so every use checks that it is ignored.
constexpr char kUserShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders\\";
constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kUpdateKey[] = "Software\\Lumitrack\\Update";

// A missing fixture fails the test but returns "", so the test continues and reports its other
// failures.
std::string Fixture(const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(ReadWholeFile(std::string(LT_PLATFORM_TESTDATA) + "/" + name, &bytes)) << name;
  return bytes;
}

// The hive file's raw bytes, or "" when it does not exist.
std::string HiveText(bool localMachine) {
  std::string bytes;
  ReadWholeFile(RegistryHiveFile(localMachine), &bytes);
  return bytes;
}

class RegistryTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    // Fixing the answer to false means the Native view is the 64-bit one, whatever machine.ini
    // says; TearDown clears it for later tests.
    SetWow64ForTests(false);
  }
  void TearDown() override {
    SetWow64ForTests(std::nullopt);
    TempMachineRoot::TearDown();
  }
  void InstallFixtures() {
    WriteRootFile("registry/HKLM.reg", Fixture("hklm_regedit_utf16.reg"));
    WriteRootFile("registry/HKCU.reg", Fixture("hkcu_hand_utf8.reg"));
  }
  // Everything the fixtures hold, as a caller would read it.
  void ExpectFixtureValues() {
    const auto LM = Hive::LocalMachine, CU = Hive::CurrentUser;
    // Escaped quotes inside a quoted value come back unescaped.
    EXPECT_EQ(ReadString(LM, kUninstall, "DisplayName"), "Zu ZE Zivud \"64\"");
    EXPECT_EQ(ReadString(LM, kUninstall32, "InstallLocation"), "C:\\Program Files (x86)\\Zu ZE Zivud\\");
    // Read from the fixture's dword line.
    EXPECT_EQ(ReadDword(LM, kUninstall32, "EstimatedSize"), 0xa0f2u);
    std::string profile = std::string(kProfileList) + "\\S-1-5-21-3623811015-3361044348-30300820-1013";
    // An expandable string comes back unexpanded, and its non-ASCII text survives the conversion
    // from UTF-16.
    EXPECT_EQ(ReadString(LM, profile, "ProfileImagePath"), "%SystemDrive%\\Users\\小明");
    EXPECT_EQ(ReadDword(LM, profile, "RefCount"), 2u);
    EXPECT_EQ(ReadString(CU, kUserShellFolders, "Personal"), "%USERPROFILE%\\Documents");
    EXPECT_EQ(ReadString(CU, "Volatile Environment\\", "HOMEDRIVE"), "D:");
    // The name "" reads the key's default value.
    EXPECT_EQ(ReadString(CU, kUpdateKey, ""), "default text");
    EXPECT_EQ(ReadString(CU, kUpdateKey, "Path"), "D:\\Data\\\"quoted\"\\");
    EXPECT_EQ(ReadDword(CU, kUpdateKey, "Retries"), 42u);
    EXPECT_EQ(ReadString(CU, kUpdateKey, "Caption"), "我的文档");
  }
};

TEST_F(RegistryTest, ReadsRegeditAndHandWrittenFilesAndKeepsThemThroughWrites) {
  InstallFixtures();
  ExpectFixtureValues();

  // One write to each hive rewrites the whole file; nothing else may change.
  ASSERT_TRUE(WriteString(Hive::LocalMachine, kUninstall32, "DisplayVersion", "3.2.0.1"));
  // One write to each hive, so both files are rewritten before the fixture values are checked
  // again.
  ASSERT_TRUE(WriteDword(Hive::CurrentUser, kUpdateKey, "Later", 7));
  ExpectFixtureValues();
  EXPECT_EQ(ReadString(Hive::LocalMachine, kUninstall32, "DisplayVersion"), "3.2.0.1");
  // With WOW64 off, the Native-view write went to the literal Wow6432Node path only, and the
  // 64-bit branch kept its value.
  EXPECT_EQ(ReadString(Hive::LocalMachine, kUninstall, "DisplayVersion"), "3.1.0.12");
  EXPECT_EQ(ReadDword(Hive::CurrentUser, kUpdateKey, "Later"), 7u);

  std::string lm = HiveText(true);
  // The UTF-16 file comes back as UTF-8, with regedit's header as its first line.
  EXPECT_TRUE(lm.starts_with("Windows Registry Editor Version 5.00\n")) << "written as UTF-8";
  // Hex data is written back in hex form, byte for byte.
  EXPECT_NE(lm.find("\"Sid\"=hex:01,05,00,00,00,00,00,05,15,00,00,00\n"), std::string::npos);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  InstallFixtures();
  EXPECT_EQ(ReadString(Hive::CurrentUser, "SOFTWARE\\lumitrack\\UPDATE", "path"),
            "D:\\Data\\\"quoted\"\\");
  EXPECT_TRUE(KeyExists(Hive::CurrentUser, "software\\LUMITRACK"));
  // Key and value are named in other cases here, yet the file keeps the spellings "Update" and
  // "Caption".
  ASSERT_TRUE(WriteString(Hive::CurrentUser, "software\\LUMITRACK\\update", "CAPTION", "new"));
  EXPECT_EQ(ReadString(Hive::CurrentUser, kUpdateKey, "Caption"), "new");
  std::string cu = HiveText(false);
  EXPECT_NE(cu.find("[HKEY_CURRENT_USER\\Software\\Lumitrack\\Update]\n"), std::string::npos);
  EXPECT_NE(cu.find("\"Caption\"=\"new\"\n"), std::string::npos);
  EXPECT_EQ(cu.find("CAPTION"), std::string::npos);
}

TEST_F(RegistryTest, EnumeratesDirectSubKeysInNameOrder) {
  InstallFixtures();
  // Creating a deeper key also makes "S-1-5-20". The listing shows it once, without "Deeper",
  // since only direct subkeys are listed in case-insensitive name order.
  ASSERT_TRUE(CreateKey(Hive::LocalMachine, std::string(kProfileList) + "\\S-1-5-20\\Deeper"));
  EXPECT_THAT(EnumSubKeys(Hive::LocalMachine, kProfileList),
              ElementsAre("S-1-5-18", "S-1-5-20", "S-1-5-21-3623811015-3361044348-30300820-1013"));
  // Wow6432Node is an ordinary subkey when listed.
  EXPECT_THAT(EnumSubKeys(Hive::LocalMachine, "SOFTWARE"), ElementsAre("Microsoft", "Wow6432Node"));
  EXPECT_TRUE(EnumSubKeys(Hive::LocalMachine, "SOFTWARE\\NoSuchKey").empty());
}

TEST_F(RegistryTest, ValuesNeedAnExistingKeyAndCanBeDeleted) {
  const char* key = "SOFTWARE\\Lumitrack\\Fresh";
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, key));
  // Writing a value needs an existing key; the refused write creates no file.
  EXPECT_FALSE(WriteString(Hive::LocalMachine, key, "A", "x"));
  EXPECT_FALSE(FileExists(RegistryHiveFile(true))) << "a failed write leaves no file";
  ASSERT_TRUE(CreateKey(Hive::LocalMachine, key));
  // CreateKey made the intermediate level too.
  EXPECT_TRUE(KeyExists(Hive::LocalMachine, "SOFTWARE\\Lumitrack"));
  ASSERT_TRUE(WriteString(Hive::LocalMachine, key, "A", "x"));
  ASSERT_TRUE(WriteDword(Hive::LocalMachine, key, "A", 5));  // the type changes with the value
  // The value is now a DWORD, so reading it as a string gives nullopt.
  EXPECT_EQ(ReadString(Hive::LocalMachine, key, "A"), std::nullopt);
  EXPECT_EQ(ReadDword(Hive::LocalMachine, key, "A"), 5u);
  // A lower-case name deletes "A"; the second delete finds nothing and answers false, and the key
  // stays.
  EXPECT_TRUE(DeleteValue(Hive::LocalMachine, key, "a"));
  EXPECT_FALSE(DeleteValue(Hive::LocalMachine, key, "a"));
  EXPECT_EQ(ReadDword(Hive::LocalMachine, key, "A"), std::nullopt);
  EXPECT_TRUE(KeyExists(Hive::LocalMachine, key));
}

TEST_F(RegistryTest, TextThatTheQuotedFormCannotHoldSurvives) {
  ASSERT_TRUE(CreateKey(Hive::CurrentUser, kUpdateKey));
  // The texts with CR/LF are stored in hex UTF-16 form, while the empty text and the quotes and
  // backslashes stay quoted; each reads back unchanged.
  const std::string texts[] = {"two\r\nlines", "back\\slash \"and\" quotes", "", "中文\n"};
  for (const std::string& text : texts) {
    ASSERT_TRUE(WriteString(Hive::CurrentUser, kUpdateKey, "T", text));
    EXPECT_EQ(ReadString(Hive::CurrentUser, kUpdateKey, "T"), text);
  }
  // Kept as UTF-16, so what is no UTF-8 comes back replaced, never decoded:
  // an overlong '/' must not turn into a slash.
  ASSERT_TRUE(WriteString(Hive::CurrentUser, kUpdateKey, "T", "a\xC0\xAF\n"));
  // Each of the two bytes that are not UTF-8 comes back as U+FFFD.
  EXPECT_EQ(ReadString(Hive::CurrentUser, kUpdateKey, "T"), "a\uFFFD\uFFFD\n");
}

TEST_F(RegistryTest, ThirtyTwoBitViewOfSoftwareIsTheWow6432NodeBranch) {
  InstallFixtures();
  const auto LM = Hive::LocalMachine;
  struct Case {
    bool wow64;
    View view;
    const char* expected;  // DisplayVersion seen through kUninstall
  } cases[] = {
      {false, View::Native, "3.1.0.12"},  {false, View::Wow64_64, "3.1.0.12"},
      {false, View::Wow64_32, "3.0.9.1"}, {true, View::Native, "3.0.9.1"},
      {true, View::Wow64_32, "3.0.9.1"},  {true, View::Wow64_64, "3.1.0.12"},
  };
  for (const Case& c : cases) {
    SetWow64ForTests(c.wow64);
    EXPECT_EQ(ReadString(LM, kUninstall, "DisplayVersion", c.view), c.expected)
        << "wow64=" << c.wow64 << " view=" << static_cast<int>(c.view);
    // A path that names the branch is read literally in every view.
    EXPECT_EQ(ReadString(LM, kUninstall32, "DisplayVersion", c.view), "3.0.9.1");
  }
  SetWow64ForTests(true);
  // Under WOW64 a Native write to kUninstall lands in the Wow6432Node branch: reading that branch
  // literally shows "4.0", and the 64-bit branch is unchanged.
  ASSERT_TRUE(WriteString(LM, kUninstall, "DisplayVersion", "4.0"));
  EXPECT_EQ(ReadString(LM, kUninstall32, "DisplayVersion", View::Wow64_64), "4.0");
  EXPECT_EQ(ReadString(LM, kUninstall, "DisplayVersion", View::Wow64_64), "3.1.0.12");
  // The current user's hive has no such branch.
  EXPECT_EQ(ReadString(Hive::CurrentUser, kUpdateKey, "Caption", View::Wow64_32), "我的文档");
}

TEST_F(RegistryTest, Wow64AnswerComesFromTheMachineDescription) {
  // Clearing the test answer lets machine.ini decide; with no machine.ini the answer is false.
  SetWow64ForTests(std::nullopt);
  EXPECT_FALSE(IsWow64());
  WriteRootFile("machine.ini", "[System]\nWow64=1\n");
  EXPECT_TRUE(IsWow64());
  // Section and key match in any case with blanks around them, and "0" means false.
  WriteRootFile("machine.ini", "[system]\n wow64 = 0\n");
  EXPECT_FALSE(IsWow64());
}

TEST_F(RegistryTest, DocumentsFolderIsAnsweredWhenTheHiveLacksIt) {
  // No fixtures are installed: both keys and "Personal" are answered with no hive file at all.
  for (const char* key : {kShellFolders, kUserShellFolders}) {
    EXPECT_TRUE(KeyExists(Hive::CurrentUser, key));
    EXPECT_EQ(ReadString(Hive::CurrentUser, key, "Personal"), DocumentsDir());
  }
  EXPECT_THAT(EnumSubKeys(Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer"),
              ElementsAre("Shell Folders", "User Shell Folders"));
  // A value in the hive wins over the platform's answer, and the answer is
  // never written into the file.
  InstallFixtures();
  // Once the fixture holds its own "Personal", that value wins.
  EXPECT_EQ(ReadString(Hive::CurrentUser, kUserShellFolders, "Personal"), "%USERPROFILE%\\Documents");
  ASSERT_TRUE(WriteDword(Hive::CurrentUser, kUpdateKey, "X", 1));
  // After a real write, the rewritten file still has no Shell Folders key, yet reading it still
  // answers the documents folder.
  EXPECT_EQ(HiveText(false).find("Explorer\\Shell Folders]"), std::string::npos);
  EXPECT_EQ(ReadString(Hive::CurrentUser, kShellFolders, "Personal"), DocumentsDir());
}

TEST_F(RegistryTest, AFileWithUnreadableLinesIsReadButNeverRewritten) {
  const std::string broken =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n"
      "\"Good\"=\"yes\"\n"
      "\"Odd\"=dword:xyz\n"
      "\"Huge\"=hex(123456789abcdef0123):01\n"
      "[HKEY_CURRENT_USER\\Elsewhere]\n"
      "\"Foreign\"=\"value\"\n";
  // Good lines are still read and the unreadable ones are skipped; every write is refused, and the
  // file stays byte for byte as it was.
  WriteRootFile("registry/HKLM.reg", broken);
  EXPECT_EQ(ReadString(Hive::LocalMachine, "SOFTWARE\\A", "Good"), "yes");
  EXPECT_EQ(ReadDword(Hive::LocalMachine, "SOFTWARE\\A", "Odd"), std::nullopt);
  EXPECT_EQ(ReadString(Hive::LocalMachine, "SOFTWARE\\A", "Huge"), std::nullopt);
  EXPECT_FALSE(WriteString(Hive::LocalMachine, "SOFTWARE\\A", "New", "v"));
  EXPECT_FALSE(CreateKey(Hive::LocalMachine, "SOFTWARE\\B"));
  EXPECT_EQ(HiveText(true), broken);

  // Without the header line the file is not read as a registry: no key exists, and writes are
  // refused as well.
  WriteRootFile("registry/HKLM.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"Good\"=\"yes\"\n");
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, "SOFTWARE\\A")) << "no header: not a registry file";
  EXPECT_FALSE(CreateKey(Hive::LocalMachine, "SOFTWARE\\A"));
}

TEST_F(RegistryTest, RemovalLinesDropKeysAndValuesAsTheFileIsRead) {
  WriteRootFile("registry/HKLM.reg",
                "Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Old\\Deep]\n\"X\"=\"1\"\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"Keep\"=\"k\"\n\"Gone\"=\"g\"\n"
                "[-HKEY_LOCAL_MACHINE\\software\\a\\old]\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"gone\"=-\n");
  // "[-…]" drops the key with its subkeys, matched in any case, and "\"gone\"=-" drops a value
  // whose name differs only in case.
  EXPECT_FALSE(KeyExists(Hive::LocalMachine, "SOFTWARE\\A\\Old"));
  EXPECT_EQ(ReadString(Hive::LocalMachine, "SOFTWARE\\A", "Gone"), std::nullopt);
  EXPECT_EQ(ReadString(Hive::LocalMachine, "SOFTWARE\\A", "Keep"), "k");
  ASSERT_TRUE(WriteString(Hive::LocalMachine, "SOFTWARE\\A", "New", "n"));
  // Removals take effect as the file is read, so rewriting it leaves no trace of "Old".
  EXPECT_EQ(HiveText(true).find("Old"), std::string::npos);
}

TEST_F(RegistryTest, TwoProcessesWritingOneHiveLoseNoUpdate) {
  const char* key = "SOFTWARE\\Lumitrack\\Counters";
  ASSERT_TRUE(CreateKey(Hive::LocalMachine, key));
  constexpr int kPerProcess = 40;
  std::vector<std::unique_ptr<Process>> writers;
  for (int p = 0; p < 2; ++p) {
    std::string error;
    // Each helper writes kPerProcess values named "p<process>_<i>" holding i, all to one key at
    // the same time as the other helper.
    writers.push_back(StartProcess(REGISTRY_WRITER, JoinCommandLine({key, "p" + std::to_string(p),
                                                                     std::to_string(kPerProcess)}),
                                   "", ShowWindow::Hidden, &error));
    ASSERT_TRUE(writers.back()) << error;
  }
  for (auto& writer : writers) {
    // Waits up to 60000 ms for each helper, which must exit with 0.
    ASSERT_TRUE(writer->Wait(60000));
    EXPECT_EQ(writer->ExitCode(), 0u);
  }
  // All 80 values must survive, which holds only if each read-modify-write keeps the lock for its
  // whole duration.
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kPerProcess; ++i)
      EXPECT_EQ(ReadDword(Hive::LocalMachine, key, "p" + std::to_string(p) + "_" + std::to_string(i)),
                static_cast<uint32_t>(i));
}

TEST_F(RegistryTest, MachineRootsDoNotShareARegistry) {
  std::string first = root_;
  ASSERT_TRUE(CreateKey(Hive::CurrentUser, kUpdateKey));
  ASSERT_TRUE(WriteString(Hive::CurrentUser, kUpdateKey, "Where", "first"));

  std::string second = first + "-second";
  std::filesystem::create_directories(second);
  // UseRoot switches to another machine root; its hive files are separate, so nothing written
  // under the first root is visible here.
  UseRoot(second);
  EXPECT_FALSE(KeyExists(Hive::CurrentUser, kUpdateKey));
  EXPECT_EQ(ReadString(Hive::CurrentUser, kUpdateKey, "Where"), std::nullopt);
  ASSERT_TRUE(CreateKey(Hive::CurrentUser, kUpdateKey));
  ASSERT_TRUE(WriteString(Hive::CurrentUser, kUpdateKey, "Where", "second"));

  UseRoot(first);
  EXPECT_EQ(ReadString(Hive::CurrentUser, kUpdateKey, "Where"), "first");
  std::filesystem::remove_all(second);
}

}  // namespace
}  // namespace platform::registry
