/*
 * Checks the system info queries against a temporary machine root: a machine.ini supplies the
 * version and adapters, and without it each system answers itself. Also checks that the process
 * arguments begin with the test binary and that the local-time helpers agree with the epoch clock.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testdata/temp_machine_root.h"

namespace platform {
namespace {

using SystemInfoTest = platform::testing::TempMachineRoot;

TEST_F(SystemInfoTest, TheMachineIniGivesVersionAndAdapters) {
  // The third adapter item does not parse and must be dropped, and the space after a comma is
  // ignored.
  WriteRootFile("machine.ini",
                "[System]\nWindowsVersion=6.1\nServicePack=Service Pack 1\n"
                "[Network]\nAdapters=00-11-22-33-44-55, 0a0b0c0d0e0f,not-an-address\n");
  OsVersion version;
  ASSERT_TRUE(QueryOsVersion(&version));
  EXPECT_EQ(version.major, 6);
  EXPECT_EQ(version.minor, 1);
  EXPECT_EQ(version.servicePack, "Service Pack 1");

  std::vector<HardwareAddress> adapters;
  ASSERT_TRUE(ListAdapterAddresses(&adapters));
  const std::vector<HardwareAddress> expected = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                                                 {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}};
  EXPECT_EQ(adapters, expected);
}

TEST_F(SystemInfoTest, WithoutTheIniTheSystemAnswers) {
  OsVersion version;
#ifdef _WIN32
  ASSERT_TRUE(QueryOsVersion(&version));
  EXPECT_GE(version.major, 5);
#else
  EXPECT_FALSE(QueryOsVersion(&version)) << "no Windows version on this system";
#endif
  // Starts with one stale entry, and the loop below fails if it survives.
  std::vector<HardwareAddress> adapters = {HardwareAddress{}};
  EXPECT_TRUE(ListAdapterAddresses(&adapters));
  for (const HardwareAddress& a : adapters) EXPECT_NE(a, HardwareAddress{}) << "stale entries are cleared";
}

TEST(SystemInfo, ArgumentsStartWithThisProgram) {
  const std::vector<std::string> args = ProcessArguments();
  ASSERT_FALSE(args.empty());
  // Only the file name is checked, since the folder and path form vary.
  EXPECT_TRUE(std::filesystem::path(args[0]).filename().string().starts_with("platform_system_test")) << args[0];
}

TEST(SystemInfo, LocalTimeAndEpochAgree) {
  const int64_t before = NowEpoch();
  const LocalTime now = LocalTimeNow();
  const int64_t after = NowEpoch();
  // now is read between before and after, so at whole-second precision its epoch value falls
  // within them.
  const int64_t epoch = LocalTimeToEpoch(now.year, now.month, now.day, now.hour, now.minute, now.second);
  EXPECT_GE(epoch, before);
  EXPECT_LE(epoch, after);
  // Fields out of range are normalised.
  EXPECT_EQ(LocalTimeToEpoch(2024, 1, 31, 12, 0, 0) + 86400, LocalTimeToEpoch(2024, 2, 1, 12, 0, 0));
  EXPECT_EQ(LocalTimeToEpoch(2024, 2, 30, 12, 0, 0), LocalTimeToEpoch(2024, 3, 1, 12, 0, 0));
}

}  // namespace
}  // namespace platform
