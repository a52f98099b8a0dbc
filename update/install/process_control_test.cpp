// The shut-down sequence run by the install driver against suite-sim's
// programs in a machine root of their own.
#include <gtest/gtest.h>

#include "update/install/testing/install_fixture.h"
#include "platform/testing/environment.h"

namespace update::testing {
namespace {

class ShutdownTest : public InstalledSuite {
 protected:
  // Ended from outside: the updater's exit code, and no "exit" of its own.
  ::testing::AssertionResult EndedByUpdater(platform::Process* p, const std::string& program) const {
    if (p->ExitCode() != kEndedByUpdater)
      return ::testing::AssertionFailure() << program << " exit code " << p->ExitCode();
    for (const auto& line : Record(program))
      if (line.Number("pid") == p->pid() && line.Get("event") == "exit")
        return ::testing::AssertionFailure() << program << " ended by itself";
    return ::testing::AssertionSuccess();
  }
};

TEST_F(ShutdownTest, ClosesTheSuiteByItsMutexesTellsTheServiceToQuitAndEndsTheRest) {
  ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
  platform::Process* main = Start(install_ + "DoRevide.exe");
  platform::Process* service = Start(install_ + "VeZorevoDavaruRodozer.exe");
  platform::Process* feedback = Start(install_ + "Feedback.exe");
  platform::Process* phone = Start(install_ + "androidinterface.exe");
  platform::Process* notice = Start(install_ + "ZuZoruzoZediza.exe");
  ASSERT_TRUE(Started("DoRevide.exe") && Started("VeZorevoDavaruRodozer.exe") && Started("Feedback.exe") &&
              Started("androidinterface.exe") && Started("ZuZoruzoZediza.exe"));

  ASSERT_EQ(Driver({"shutdown", "--fast"}), 0u);

  for (platform::Process* p : {main, service, feedback, phone, notice}) EXPECT_TRUE(p->Wait(5000));
  EXPECT_TRUE(Recorded("DoRevide.exe", "closing: update-close mutex"));
  EXPECT_EQ(main->ExitCode(), 0u);
  EXPECT_TRUE(Recorded("Feedback.exe", "closing: close-feedback mutex"));
  EXPECT_TRUE(Recorded("VeZorevoDavaruRodozer.exe", "asked service to quit"));
  EXPECT_TRUE(Recorded("VeZorevoDavaruRodozer.exe", "closing: quit request"));
  EXPECT_TRUE(EndedByUpdater(phone, "androidinterface.exe")) << "ended by name wherever it runs";
  EXPECT_TRUE(EndedByUpdater(notice, "ZuZoruzoZediza.exe"));

  const std::string kill = "强制进程退出操作.......";
  EXPECT_TRUE(LoggedInOrder({
      "创建反馈程序互斥量成功，等待程序关闭",
      "创建关闭的内核对象",
      "创建的内核对象非空",
      "检测到主程序已没有在运行!",
      "强制发送退出指令! -u   VeZorevoDavaruRodozer.exe",
      kill + install_ + "DoRevide.exe",
      kill + install_ + "webbridge.exe",
      kill + install_ + "Zu ZE Zivud.exe",
      kill + install_ + "VeZorevoDavaruRodozer.exe",
      kill + install_ + "Feedback.exe",
      kill + "androidinterface.exe",
      "发现进程：" + install_ + "androidinterface.exe, 尝试强制关闭!",
      kill + "ZuZoruzoZediza.exe",
      "发现进程：" + install_ + "ZuZoruzoZediza.exe, 尝试强制关闭!",
  }));
}

TEST_F(ShutdownTest, ASuiteThatIgnoresItsMutexAndAServiceThatIgnoresDashUAreKilledByPath) {
  ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
  Control("[DoRevide.exe]\nIgnoreCloseMutex=1\n[VeZorevoDavaruRodozer.exe]\nIgnoreCloseMutex=1\n");
  platform::Process* main = Start(install_ + "DoRevide.exe");
  platform::Process* service = Start(install_ + "VeZorevoDavaruRodozer.exe");
  ASSERT_TRUE(Started("DoRevide.exe") && Started("VeZorevoDavaruRodozer.exe"));

  ASSERT_EQ(Driver({"shutdown", "--fast"}), 0u);

  ASSERT_TRUE(main->Wait(5000));
  ASSERT_TRUE(service->Wait(5000));
  EXPECT_TRUE(Recorded("DoRevide.exe", "ignoring: update-close mutex"));
  EXPECT_TRUE(EndedByUpdater(main, "DoRevide.exe"));
  EXPECT_TRUE(EndedByUpdater(service, "VeZorevoDavaruRodozer.exe"));
  EXPECT_TRUE(LoggedInOrder({
      "创建关闭的内核对象",
      "没有正常退出, 将尝试强制退出.....VeZorevoDavaruRodozer.exe",
      "发现进程：" + install_ + "VeZorevoDavaruRodozer.exe, 尝试强制关闭!",
      "发现进程：" + install_ + "DoRevide.exe, 尝试强制关闭!",
  }));
  EXPECT_EQ(CountLogged("检测到主程序已没有在运行!"), 0u) << "the suite never closed by itself";
}

// An edition without a bridge ends every program in its folder (the folder
// itself is the match text), except the updater's own "update.exe" family;
// a program of the same name under another machine root is never seen.
TEST_F(ShutdownTest, EndsEveryProgramOfTheFolderButUpdatersAndOnlyInItsOwnMachineRoot) {
  ASSERT_NO_FATAL_FAILURE(InstallSuite("9"));
  ASSERT_NO_FATAL_FAILURE(Place(install_, {"ZuHelper.exe", "liveupdate.exe"}));
  Control("[ZuHelper.exe]\nResident=1\n[liveupdate.exe]\nResident=1\n");
  platform::Process* helper = Start(install_ + "ZuHelper.exe");
  platform::Process* updater = Start(install_ + "liveupdate.exe");

  // The same program of the same folder, started for another machine.
  const std::string otherRoot = NewScratchFolder("lt_install_other");
  WriteText(otherRoot + "/suite-sim/control.ini", "[ZuHelper.exe]\nResident=1\n");
  platform::testing::SetEnvironment("LUMITRACK_SYSROOT", otherRoot);
  platform::Process* stranger = Start(install_ + "ZuHelper.exe");
  platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root_);
  ASSERT_TRUE(Started("ZuHelper.exe") && Started("liveupdate.exe"));
  ASSERT_TRUE(platform::testing::Eventually([&] {
    return !suite_sim::ReadRecord(otherRoot + "/suite-sim/record.jsonl").empty();
  }));

  ASSERT_EQ(Driver({"shutdown", "--fast"}), 0u);

  ASSERT_TRUE(helper->Wait(5000));
  EXPECT_TRUE(EndedByUpdater(helper, "ZuHelper.exe"));
  EXPECT_FALSE(updater->Wait(0));
  EXPECT_FALSE(stranger->Wait(0));
  EXPECT_GT(CountLogged("查找到需要kill    update.exe ,可能存在服务端版本错误。"), 0u);
  std::error_code ec;
  fs::remove_all(otherRoot, ec);
}

}  // namespace
}  // namespace update::testing
