#pragma once
// The real bridge watching a machine root, with the stand-in suite installed
// (suite-sim): downloads made in its drives' folders and what the
// package-install program is started with.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "tools/suite-sim/record.h"
#include "webbridge/base/bridge_contract.h"

namespace webbridge::testing {

using platform::testing::Eventually;
using platform::testing::ReadFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class BridgeWatchProcess : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    c_ = root_ + "/drives/c";
    usb_ = root_ + "/media/usb";
    WriteRootFile("drives.ini", "[C]\nPath=drives/c\n[E]\nPath=media/usb\nType=removable\n");
    fs::create_directories(c_ + "/Downloads");
    std::string error;
    auto install = platform::StartProcess(
        SUITE_SIM, "install --root \"" + root_ + "\" --edition 1 --dir \"" + c_ + "/Suite\"", "",
        platform::ShowWindow::Hidden, &error);
    ASSERT_NE(install, nullptr) << error;
    ASSERT_TRUE(install->Wait(30000));
    ASSERT_EQ(install->ExitCode(), 0u);
    settings_ = root_ + "/Users/Public/Documents/DoRevide/Zu ZE Zivud/RunTime/UserSetting.ini";
    view_ = root_ + "/view.txt";
    platform::testing::SetEnvironment("LUMITRACK_LOG_VIEW_FILE", view_);
    StartBridge();
  }
  // A bridge watching the drives, with a view of its own, started as
  // `program` with `prefix` before the bridge's own arguments.
  void StartBridge(const std::string& program = WEBBRIDGE_EXE, const std::string& prefix = "") {
    fs::remove(view_);
    std::string error;
    bridge_ = platform::StartProcess(program, prefix + "-testZu open -filewatch open -webwatch close", "",
                                     platform::ShowWindow::Hidden, &error);
    ASSERT_NE(bridge_, nullptr) << error;
    ASSERT_TRUE(Eventually([&] { return Count(View(), "开始监听c:\\") == 1; })) << View();
  }
  void TearDown() override {
    if (bridge_ && bridge_->ExitCode() == platform::kStillActive) bridge_->Terminate(1);
    platform::testing::UnsetEnvironment("LUMITRACK_LOG_VIEW_FILE");
    TempMachineRoot::TearDown();
  }

  std::string View() { return ReadFile(view_); }

  // The package paths the install program was started with, in order; every
  // start must carry exactly the hand-off's arguments.
  std::vector<std::string> HandedOver() {
    std::vector<std::string> packages;
    for (const auto& line : suite_sim::ReadRecord(root_ + "/suite-sim/record.jsonl")) {
      if (line.Get("program") != "Mivora.exe" || line.Get("event") != "start") continue;
      EXPECT_EQ(line.argv.size(), 4u);
      if (line.argv.size() != 4) continue;
      EXPECT_EQ(line.argv[0], "AppDwnInstallWnd");
      EXPECT_EQ(line.argv[1], "5x");
      EXPECT_EQ(line.argv[2], "-AppPath");
      packages.push_back(line.argv[3]);
    }
    return packages;
  }
  bool HandedOverCount(size_t n) {
    return Eventually([&] { return HandedOver().size() >= n; });
  }

  static void Download(const std::string& package, const std::string& partial,
                       const std::string& bytes) {
    fs::create_directories(fs::path(package).parent_path());
    std::ofstream(partial, std::ios::binary) << bytes;
    fs::rename(partial, package);
  }
  void SetBrowserInstall(const char* value) {
    fs::create_directories(fs::path(settings_).parent_path());
    std::ofstream(settings_) << "[SoftSetting]\r\nBrowserInstall=" << value << "\r\n";
  }
  // Downloads a sentinel and waits until it is handed over: what was to be
  // handed over before it has been.
  void HandOverSentinel() {
    std::string sentinel = c_ + "/Downloads/sentinel.apk";
    Download(sentinel, sentinel + ".crdownload", "sentinel");
    ASSERT_TRUE(Eventually([&] {
      auto packages = HandedOver();
      return std::find(packages.begin(), packages.end(), sentinel) != packages.end();
    })) << View();
  }

  static bool IsProbe(const std::string& path) {
    return fs::path(path).filename().string().starts_with("probe");
  }
  // A folder is watched once a probe download in it is handed over; each
  // probe has content of its own. The bridge hands over one package after
  // another, each starting a program: the gap between probes doubles, so a
  // loaded machine is not left with dozens of probes queued in front of the
  // downloads a test is about.
  void WaitUntilWatched(const std::string& folder) {
    auto probeHandedOver = [&] {
      for (const std::string& p : HandedOver())
        if (fs::path(p).parent_path() == folder && IsProbe(p)) return true;
      return false;
    };
    std::chrono::milliseconds gap = 100ms;
    ASSERT_TRUE(Eventually([&] {
      std::string probe = folder + "/probe" + std::to_string(probes_) + ".apk";
      Download(probe, probe + ".crdownload", "probe " + std::to_string(probes_++));
      const bool watched = Eventually(probeHandedOver, gap);
      gap = std::min(gap * 2, std::chrono::milliseconds(1600));
      return watched;
    })) << View();
  }

  // The request another program sends after changing the setting.
  void SignalSettingChanged() {
    platform::WindowHandle window = platform::FindWindowByClass(kWindowClass);
    ASSERT_NE(window, 0u);
    platform::SendCopyData(window, kWatchSettingChanged, 0, "", 0);
  }

  std::string c_, usb_, settings_, view_;
  std::unique_ptr<platform::Process> bridge_;
  int probes_ = 0;
};

}  // namespace webbridge::testing
