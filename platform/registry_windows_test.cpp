// The system's registry, reached when no machine root is given: keys of the
// test's own, removed afterwards.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_folder.h"

namespace platform::registry {
namespace {

using ::testing::ElementsAre;

// This branch is shared by every run, and each test's own key lies below it.
constexpr wchar_t kTestBranch[] = L"Software\\Lumitrack-test";

// Removes the key with everything below it in one view, then the shared
// parent when no other run still uses it.
void RemoveKey(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    // RegDeleteTreeW with a null subkey empties the key of its subkeys and values but leaves the
    // key itself, which the next line deletes.
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
  }
  RegDeleteKeyExW(root, path.c_str(), view, 0);
  // Deleting the shared branch fails while another run's key is still below it, which is what
  // keeps concurrent runs apart.
  RegDeleteKeyExW(root, kTestBranch, view, 0);
}

class SystemRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `noRoot_` has already cleared the variable, and the machine root is reset after each change
    // of the variable so that these calls reach the system registry.
    ResetMachineRootForTests();
    ASSERT_TRUE(MachineRoot().empty());
    // The process id and tick count make the key distinct across runs and tests, so a leftover key
    // from another run does not disturb this one.
    name_ = L"registry-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    // Copying each wide character into one byte works only because the name is ASCII.
    key_ = "Software\\Lumitrack-test\\" + std::string(name_.begin(), name_.end());  // ASCII
  }
  void TearDown() override {
    const std::wstring path = std::wstring(kTestBranch) + L"\\" + name_;
    // Tests write to both hives and both views, so each combination is cleaned up, and missing
    // keys cost nothing.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) RemoveKey(root, path, view);
    ResetMachineRootForTests();
  }

  platform::testing::ScopedEnvironment noRoot_{"LUMITRACK_SYSROOT", std::nullopt};
  std::wstring name_;
  std::string key_;
};

TEST_F(SystemRegistryTest, WritesAndReadsBackAUserKeyInBothViews) {
  const auto CU = Hive::CurrentUser;
  EXPECT_FALSE(KeyExists(CU, key_));
  EXPECT_FALSE(WriteString(CU, key_, "Early", "x")) << "a value needs its key";
  ASSERT_TRUE(CreateKey(CU, key_ + "\\Sub", View::Wow64_32));
  EXPECT_TRUE(KeyExists(CU, key_, View::Wow64_64)) << "the user's software is one branch for both views";
  // The leading and trailing backslashes are dropped before the key is opened.
  EXPECT_THAT(EnumSubKeys(CU, "\\" + key_ + "\\"), ElementsAre("Sub"));

  ASSERT_TRUE(WriteString(CU, key_, "Caption", "我的文档 \"q\"", View::Wow64_64));
  ASSERT_TRUE(WriteDword(CU, key_, "Retries", 0xa0f2u, View::Wow64_32));
  ASSERT_TRUE(WriteString(CU, key_, "", "default text"));
  for (View view : {View::Native, View::Wow64_32, View::Wow64_64}) {
    // The value name is matched regardless of case.
    EXPECT_EQ(ReadString(CU, key_, "caption", view), "我的文档 \"q\"");
    EXPECT_EQ(ReadDword(CU, key_, "Retries", view), 0xa0f2u);
    EXPECT_EQ(ReadString(CU, key_, "", view), "default text");
  }
  EXPECT_EQ(ReadDword(CU, key_, "Caption"), std::nullopt) << "a string is no number";
  EXPECT_EQ(ReadString(CU, key_, "Retries"), std::nullopt) << "a number is no string";

  EXPECT_TRUE(DeleteValue(CU, key_, "Caption", View::Wow64_32));
  EXPECT_FALSE(DeleteValue(CU, key_, "Caption"));
  EXPECT_EQ(ReadString(CU, key_, "Caption"), std::nullopt);
}

// Whether this process may write below HKLM\Software (an administrator may;
// Wine lets everyone).
bool MayWriteMachineSoftware() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_CREATE_SUB_KEY, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST_F(SystemRegistryTest, MachineSoftwareHasOneBranchPerView) {
  const auto LM = Hive::LocalMachine;
  // The skip below comes after this check, so the check runs even without write access to the
  // machine hive.
  EXPECT_FALSE(IsWow64()) << "this test program is a 64-bit one";
  if (!MayWriteMachineSoftware()) GTEST_SKIP() << "writing below HKLM\\Software needs an administrator";
  ASSERT_TRUE(CreateKey(LM, key_, View::Wow64_32));
  ASSERT_TRUE(WriteString(LM, key_, "Bits", "32", View::Wow64_32));
  EXPECT_FALSE(KeyExists(LM, key_, View::Wow64_64));
  ASSERT_TRUE(CreateKey(LM, key_));
  ASSERT_TRUE(WriteString(LM, key_, "Bits", "64"));
  EXPECT_EQ(ReadString(LM, key_, "Bits", View::Wow64_32), "32");
  EXPECT_EQ(ReadString(LM, key_, "Bits", View::Wow64_64), "64");
  // In the 64-bit view, a key that the 32-bit view writes below Software is found below
  // Software\Wow6432Node. The first segment of `key_` is replaced accordingly.
  const std::string redirected = "Software\\Wow6432Node\\" + key_.substr(key_.find('\\') + 1);
  EXPECT_EQ(ReadString(LM, redirected, "Bits", View::Wow64_64), "32");
}

TEST_F(SystemRegistryTest, AMachineRootKeepsTheSystemRegistryOut) {
  ASSERT_TRUE(CreateKey(Hive::CurrentUser, key_));
  ASSERT_TRUE(WriteString(Hive::CurrentUser, key_, "Where", "system"));
  {
    platform::testing::TempFolder root("lt-root");
    platform::testing::ScopedEnvironment useRoot{"LUMITRACK_SYSROOT", root.path().string()};
    // The reset makes the temporary folder take effect as the machine root, so the calls below use
    // the store and not the system registry.
    ResetMachineRootForTests();
    EXPECT_FALSE(KeyExists(Hive::CurrentUser, key_));
    ASSERT_TRUE(CreateKey(Hive::CurrentUser, key_));
    ASSERT_TRUE(WriteString(Hive::CurrentUser, key_, "Where", "root"));
    EXPECT_EQ(ReadString(Hive::CurrentUser, key_, "Where"), "root");
  }
  // After the scope ends, the variable is unset again, and this reset lets the read reach the
  // system registry, where the earlier value is unchanged.
  ResetMachineRootForTests();
  EXPECT_EQ(ReadString(Hive::CurrentUser, key_, "Where"), "system");
}

}  // namespace
}  // namespace platform::registry
