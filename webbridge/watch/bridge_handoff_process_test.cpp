// The real bridge watching drive C of a machine root, with a suite installed
// whose package-install program is install_recorder: a finished download is
// handed over once per content.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "webbridge/base/testing/suite_fixture.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;
using platform::testing::ReadFile;

namespace fs = std::filesystem;

class BridgeHandOffProcess : public testing::SuiteFixture {
 protected:
  void SetUp() override {
    SuiteFixture::SetUp();
    InstallSuite();
    fs::copy_file(INSTALL_RECORDER, root_ + "/drives/c/Program Files/Zu ZE Zivud/Mivora.exe");
    downloads_ = MakeFolder("drives/c/Downloads");
    record_ = root_ + "/handed.txt";
    view_ = root_ + "/view.txt";
    platform::testing::SetEnvironment("LT_INSTALL_RECORD", record_);
    platform::testing::SetEnvironment("LUMITRACK_LOG_VIEW_FILE", view_);
    std::string error;
    bridge_ = platform::StartProcess(WEBBRIDGE_EXE, "-testZu open -filewatch open -webwatch close", "",
                                     platform::ShowWindow::Hidden, &error);
    ASSERT_NE(bridge_, nullptr) << error;
    ASSERT_TRUE(Eventually([&] { return ReadFile(view_).find("开始监听c:\\") != std::string::npos; }))
        << ReadFile(view_);
  }
  void TearDown() override {
    if (bridge_ && bridge_->ExitCode() == platform::kStillActive) bridge_->Terminate(1);
    if (bridge_) {
      EXPECT_TRUE(bridge_->Wait(10000));
    }
    platform::testing::UnsetEnvironment("LT_INSTALL_RECORD");
    platform::testing::UnsetEnvironment("LUMITRACK_LOG_VIEW_FILE");
    SuiteFixture::TearDown();
  }

  // The file names of the packages handed over, in order; every start must
  // carry exactly the hand-off's arguments.
  std::vector<std::string> HandedOver() {
    std::vector<std::string> names, run;
    std::istringstream in(ReadFile(record_));
    for (std::string line; std::getline(in, line);) {
      if (line != "--") {
        run.push_back(line);
        continue;
      }
      EXPECT_EQ(run.size(), 4u);
      if (run.size() == 4) {
        EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + 3),
                  (std::vector<std::string>{"AppDwnInstallWnd", "5x", "-AppPath"}));
        // The path as the system writes it: its last part after either separator.
        names.push_back(run[3].substr(run[3].find_last_of("/\\") + 1));
      }
      run.clear();
    }
    return names;
  }
  void Download(const std::string& name, const std::string& bytes) {
    const std::string package = downloads_ + "/" + name;
    std::ofstream(package + ".crdownload", std::ios::binary) << bytes;
    fs::rename(package + ".crdownload", package);
  }

  std::string downloads_, record_, view_;
  std::unique_ptr<platform::Process> bridge_;
};

TEST_F(BridgeHandOffProcess, FinishedDownloadsAreHandedOverOncePerContent) {
  Download("game.apk", "game");
  ASSERT_TRUE(Eventually([&] { return HandedOver().size() == 1; })) << ReadFile(view_);
  // The same content again, then new content: hand-offs run one after the
  // other, so once the last is recorded, nothing before it is still coming.
  Download("copy.apk", "game");
  Download("last.apk", "last");
  ASSERT_TRUE(Eventually([&] { return HandedOver().size() >= 2; })) << ReadFile(view_);
  EXPECT_EQ(HandedOver(), (std::vector<std::string>{"game.apk", "last.apk"}));
  EXPECT_NE(ReadFile(view_).find("已经发送过相同MD5值安装包"), std::string::npos) << ReadFile(view_);
}

}  // namespace
}  // namespace webbridge
