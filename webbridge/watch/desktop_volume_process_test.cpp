// The real bridge on a desktop without a machine root: a removable volume
// mounted under the user's media folder after the bridge started. Runs in a
// private mount namespace of its own, so its mounts touch nothing outside.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "tools/suite-sim/record.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;
using platform::testing::ReadFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kInsideVariable[] = "LT_PRIVATE_MOUNT_NAMESPACE";
constexpr char kUser[] = "lt-desktop";

bool RunToEnd(const std::string& program, const std::string& arguments, std::string* why) {
  auto process = platform::StartProcess(program, arguments, "", platform::ShowWindow::Hidden, why);
  if (!process) return false;
  if (!process->Wait(60000)) {
    *why = program + " did not end";
    process->Terminate(1);
    return false;
  }
  if (process->ExitCode() != 0) *why = program + " " + arguments + " failed";
  return process->ExitCode() == 0;
}

class DesktopVolumeProcess : public platform::testing::TempMachineRoot {
 protected:
  // Outside the namespace: runs this very test again inside one.
  static bool InsidePrivateMounts() { return std::getenv(kInsideVariable) != nullptr; }
  void RunInsidePrivateMounts() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string why;
    platform::testing::SetEnvironment(kInsideVariable, "1");
    bool ran = RunToEnd(UNSHARE,
                   "--mount --map-root-user --propagation private \"" + self + "\" --gtest_filter=" +
                       test->test_suite_name() + "." + test->name(),
                   &why);
    platform::testing::UnsetEnvironment(kInsideVariable);
    EXPECT_TRUE(ran) << why
                     << " (a private mount namespace is needed: unshare from util-linux and user "
                        "namespaces allowed by the kernel; the output above says more)";
  }

  void TearDown() override {
    if (bridge_ && bridge_->ExitCode() == platform::kStillActive) bridge_->Terminate(1);
    TempMachineRoot::TearDown();
  }

  // The suite installed through the machine root, its registry then moved to
  // where a desktop keeps it; the bridge started without a root.
  void StartDesktopBridge(const std::string& home) {
    std::string error;
    ASSERT_TRUE(RunToEnd(SUITE_SIM, "install --root \"" + root_ + "\" --edition 1 --dir \"" + root_ + "/Suite\"", &error))
        << error;
    fs::create_directories(home + "/.local/share/lumitrack");
    fs::copy(root_ + "/registry", home + "/.local/share/lumitrack/registry");
    view_ = root_ + "/view.txt";
    record_ = root_ + "/record.jsonl";
    platform::testing::SetEnvironment("HOME", home);
    platform::testing::SetEnvironment("USER", kUser);
    platform::testing::SetEnvironment("SUITE_SIM_RECORD", record_);
    platform::testing::SetEnvironment("LUMITRACK_LOG_VIEW_FILE", view_);
    platform::testing::UnsetEnvironment("LUMITRACK_SYSROOT");
    bridge_ = platform::StartProcess(WEBBRIDGE_EXE, "-testZu open -filewatch open -webwatch close", "",
                                     platform::ShowWindow::Hidden, &error);
    ASSERT_NE(bridge_, nullptr) << error;
    ASSERT_TRUE(Eventually([&] { return View().find("开始监听c:\\") != std::string::npos; })) << View();
  }
  std::string View() { return ReadFile(view_); }
  std::vector<std::string> HandedOver() {
    std::vector<std::string> packages;
    for (const auto& line : suite_sim::ReadRecord(record_)) {
      if (line.Get("program") == "Mivora.exe" && line.Get("event") == "start" && line.argv.size() == 4)
        packages.push_back(line.argv[3]);
    }
    return packages;
  }

  std::string view_, record_;
  std::unique_ptr<platform::Process> bridge_;
};

TEST_F(DesktopVolumeProcess, AVolumeMountedAfterTheStartIsWatched) {
  if (!InsidePrivateMounts()) return RunInsidePrivateMounts();
  std::string why;
  // The media folders of this namespace only.
  ASSERT_TRUE(fs::is_directory("/media")) << "no /media folder to mount the test's own over";
  ASSERT_TRUE(RunToEnd(MOUNT, "-t tmpfs lt-media /media", &why)) << why;
  const std::string media = std::string("/media/") + kUser;
  fs::create_directories(media);
  StartDesktopBridge(root_ + "/home");

  // A stick inserted: the desktop mounts it under the user's media folder.
  const std::string stick = media + "/STICK";
  fs::create_directories(stick);
  ASSERT_TRUE(RunToEnd(MOUNT, "-t tmpfs lt-stick \"" + stick + "\"", &why)) << why;
  ASSERT_TRUE(Eventually([&] { return View().find("开始监听d:\\") != std::string::npos; })) << View();
  const std::string package = stick + "/card.apk";
  std::ofstream(package + ".crdownload") << "card";
  fs::rename(package + ".crdownload", package);
  ASSERT_TRUE(Eventually([&] { return !HandedOver().empty(); })) << View();
  EXPECT_EQ(HandedOver(), std::vector<std::string>{package});
}

}  // namespace
}  // namespace webbridge
