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
    // On Windows kEndedByUpdater is 0, the same as a normal exit, so only the record check below
    // tells a forced end from a program's own exit.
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
  // Waiting for each start record makes sure every program holds its mutexes before the driver
  // looks for them.
  ASSERT_TRUE(Started("DoRevide.exe") && Started("VeZorevoDavaruRodozer.exe") && Started("Feedback.exe") &&
              Started("androidinterface.exe") && Started("ZuZoruzoZediza.exe"));

  ASSERT_EQ(Driver({"shutdown", "--fast"}), 0u);

  for (platform::Process* p : {main, service, feedback, phone, notice}) EXPECT_TRUE(p->Wait(5000));
  EXPECT_TRUE(Recorded("DoRevide.exe", "closing: update-close mutex"));
  // An exit code of 0 here, rather than 137 on Linux, together with the closing record shows that
  // DoRevide.exe left on the update-close mutex.
  EXPECT_EQ(main->ExitCode(), 0u);
  EXPECT_TRUE(Recorded("Feedback.exe", "closing: close-feedback mutex"));
  EXPECT_TRUE(Recorded("VeZorevoDavaruRodozer.exe", "asked service to quit"));
  EXPECT_TRUE(Recorded("VeZorevoDavaruRodozer.exe", "closing: quit request"));
  EXPECT_TRUE(EndedByUpdater(phone, "androidinterface.exe"));
  EXPECT_TRUE(EndedByUpdater(notice, "ZuZoruzoZediza.exe"));

  const std::string kill = "强制进程退出操作.......";
  // The seven kill lines follow the order of the names in KillSuitePrograms. No failed-file kill
  // comes first, because the driver passes "". Only androidinterface.exe and ZuZoruzoZediza.exe
  // get a found-process line, since the others were either never started or had already closed.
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
      kill + install_ + "androidinterface.exe",
      "发现进程：" + install_ + "androidinterface.exe, 尝试强制关闭!",
      kill + install_ + "ZuZoruzoZediza.exe",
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
  // The service's forced end comes from CloseDeviceService right after its -u run. It is therefore
  // logged before DoRevide.exe's, which waits for KillSuitePrograms.
  EXPECT_TRUE(LoggedInOrder({
      "创建关闭的内核对象",
      "没有正常退出, 将尝试强制退出.....VeZorevoDavaruRodozer.exe",
      "发现进程：" + install_ + "VeZorevoDavaruRodozer.exe, 尝试强制关闭!",
      "发现进程：" + install_ + "DoRevide.exe, 尝试强制关闭!",
  }));
  // The instance mutex stays until the kill, so every check in CloseSuiteByMutex answers 1 and the
  // wait runs its full --fast limit.
  EXPECT_EQ(CountLogged("检测到主程序已没有在运行!"), 0u) << "the suite never closed by itself";
}

// Only the suite's own programs are ended, each at its path in the install
// folder: a program of the same name in a sibling folder, a subfolder or
// another machine root keeps running.
TEST_F(ShutdownTest, EndsTheSuitesProgramsOnlyAtTheirPathsInTheInstallFolder) {
  ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
  const std::string sibling = root_ + "/Program Files/Zu ZE Zivud2/";
  const std::string inner = install_ + "drivers/";
  ASSERT_NO_FATAL_FAILURE(Place(sibling, {"androidinterface.exe"}));
  ASSERT_NO_FATAL_FAILURE(Place(inner, {"androidinterface.exe"}));
  platform::Process* ours = Start(install_ + "androidinterface.exe");
  platform::Process* inSibling = Start(sibling + "androidinterface.exe");
  platform::Process* inSubfolder = Start(inner + "androidinterface.exe");

  // The same program at the same path, started for another machine.
  const TempFolder otherRootFolder("lt-install-other");
  const std::string otherRoot = otherRootFolder.text();
  // This process writes its start record under the other root, which is why the count below is 3
  // and its record is awaited on its own.
  platform::testing::SetEnvironment("LUMITRACK_SYSROOT", otherRoot);
  platform::Process* stranger = Start(install_ + "androidinterface.exe");
  platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root_);
  ASSERT_TRUE(Started("androidinterface.exe", 3));
  ASSERT_TRUE(platform::testing::Eventually([&] {
    return !suite_sim::ReadRecord(otherRoot + "/suite-sim/record.jsonl").empty();
  }));

  ASSERT_EQ(Driver({"shutdown", "--fast"}), 0u);

  ASSERT_TRUE(ours->Wait(5000));
  EXPECT_TRUE(EndedByUpdater(ours, "androidinterface.exe"));
  // Wait(0) returning false means the process still runs.
  EXPECT_FALSE(inSibling->Wait(0)) << "same name in a sibling folder";
  EXPECT_FALSE(inSubfolder->Wait(0)) << "same name below the install folder";
  EXPECT_FALSE(stranger->Wait(0)) << "same path for another machine";
  // Exactly one process matched the whole path. The sibling and subfolder copies differ in path,
  // and the test expects the other root's copy not to be listed for this machine.
  EXPECT_EQ(CountLogged("发现进程：" + install_ + "androidinterface.exe, 尝试强制关闭!"), 1u);
}

// An edition without a bridge names no program there: its folder is no
// program, so the other programs in it keep running. The updater's own
// "update.exe" family is never ended.
TEST_F(ShutdownTest, AnEditionWithoutABridgeLeavesTheOtherProgramsOfItsFolderAlone) {
  // Edition 9 names no bridge program.
  ASSERT_NO_FATAL_FAILURE(InstallSuite("9"));
  ASSERT_NO_FATAL_FAILURE(Place(install_, {"ZuHelper.exe", "liveupdate.exe"}));
  Control("[ZuHelper.exe]\nResident=1\n[liveupdate.exe]\nResident=1\n");
  platform::Process* helper = Start(install_ + "ZuHelper.exe");
  platform::Process* updater = Start(install_ + "liveupdate.exe");
  ASSERT_TRUE(Started("ZuHelper.exe") && Started("liveupdate.exe"));

  ASSERT_EQ(Driver({"shutdown", "--fast"}), 0u);

  EXPECT_FALSE(helper->Wait(0));
  EXPECT_FALSE(updater->Wait(0));
  // The empty bridge name joined to install_ gives a kill line with the bare folder path.
  EXPECT_TRUE(LoggedInOrder({"强制进程退出操作......." + install_}));
  EXPECT_EQ(CountLogged("发现进程：" + install_ + "ZuHelper.exe, 尝试强制关闭!"), 0u);
  // liveupdate.exe contains update.exe in its name, so it is skipped with this line, which is why
  // it keeps running above.
  EXPECT_GT(CountLogged("查找到需要kill    update.exe ,可能存在服务端版本错误。"), 0u);
}

}  // namespace
}  // namespace update::testing
