#pragma once
// Whole runs of the real updater in a machine root with a suite installed by
// the stand-ins and the reference update server, driven by the "/test"
// markers where the user would click.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/ini.h"
#include "base/md5.h"
#include "platform/message_window.h"
#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "update/app/main_dialog.h"
#include "update/check/check_test_support.h"
#include "update/check/release_signature.h"
#include "update/install/process_control.h"
#include "update/install/testing/install_fixture.h"
#include "update/profile/product_profile.h"
#include "update/ui/tray_resources.h"

namespace update::testing {

// Publish passes this as "--version", and PackageUrl and PackageFile build their paths from it, so
// all three agree.
inline constexpr char kNewVersion[] = "3.1.0.0";

// Logged converts its UTF-8 text with this before comparing, because CountLogged compares the
// log's messages in the code page.
inline std::string Acp(std::string_view utf8) { return codepage::Utf8ToAcp(utf8); }

class UpdateFlowTest : public InstalledSuite {
 protected:
  void SetUp() override {
    InstalledSuite::SetUp();
    // The trailing "/" lets later calls append file names such as "Servers.ini" directly.
    install_ = root_ + "/Program Files/" + suiteFolder_ + "/";
    ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
    server_ = std::make_unique<ReferenceServer>(platform::testing::Utf8Path(root_ + "/server"));
    ASSERT_TRUE(server_->running()) << "the reference update server did not start";
    // Replaces the installed Servers.ini so that edition "1" asks only the reference server.
    WriteFile(install_ + "Servers.ini", "[1]\r\nUpdateServer=" + server_->url() + "\r\n");
    profile_ = BuildProductProfile(install_);
    // The restarted suite ends by itself; the stand-in Setup.exe succeeds.
    Control("[DoRevide.exe]\r\nRunMs=500\r\n");
    release_ = root_ + "/release/";
    // Place must succeed, since Publish later packs this folder.
    ASSERT_NO_FATAL_FAILURE(Place(release_, {"Setup.exe"}));
    WriteFile(release_ + "readme.txt", "the new suite\n");
  }

  void TearDown() override {
    // The server is stopped before the base teardown runs.
    server_.reset();
    InstalledSuite::TearDown();
  }

  // Any extra arguments go after the fixed ones; a non-zero exit fails the test and shows the
  // command's output.
  void Publish(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"publish", "--root", root_ + "/server", "--edition", "1",
                                     "--version", kNewVersion, "--from-folder", release_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out;
    ASSERT_EQ(RunServerCommand(args, &out), 0) << out;
  }
  std::string PackageUrl() const {
    return server_->url() + "/packages/1/" + kNewVersion + "/update_" + kNewVersion + ".zip";
  }
  std::string PackageFile() const {
    return root_ + "/server/packages/1/" + kNewVersion + "/update_" + kNewVersion + ".zip";
  }

  // A saved answer for the runs that read the local copy; without a Size,
  // any size of package is taken.
  void WriteLocalManifest(const std::string& url, const std::string& checkCode,
                          const std::string& version = kNewVersion) {
    // ForceUpdate is 0, so a "later" answer records NOT_UPDATE_VERSION and saves the manifest.
    WriteFile(profile_.localManifestPath,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<UpdateInfo>\r\n  <NeedUpdate>1</NeedUpdate>\r\n"
              "  <ForceUpdate>0</ForceUpdate>\r\n  <VersionCode>" + version +
                  "</VersionCode>\r\n  <UpdateType>0</UpdateType>\r\n  <ChangeLog>changes</ChangeLog>\r\n"
                  "  <DownloadUrl>" + url + "</DownloadUrl>\r\n  <CheckCode>" + checkCode +
                  "</CheckCode>\r\n</UpdateInfo>\r\n");
  }

  // The file is empty because only its existence counts.
  void Marker(const char* name) { WriteFile(install_ + "updateTest/" + name, ""); }
  // Removes the whole "updateTest" folder, so no marker answers for the user.
  void NoMarkers() { fs::remove_all(platform::FsPath(install_ + "updateTest")); }

  // Each run gets 180000 ms (3 minutes) before Driver gives up.
  std::uint32_t Run(const std::vector<std::string>& args) { return Driver(args, 180000); }

  bool Logged(const char* utf8) const { return CountLogged(Acp(utf8)) > 0; }
  std::string Deploy(const char* section, const char* key) const {
    // The default "-" tells a missing key apart from an empty value.
    return ini::GetString(profile_.deployFile, section, key, "-", 512);
  }
  std::string Feedback() const { return platform::testing::ReadFile(root_ + "/server/feedback.log"); }
  bool SetupRan() const { return Recorded("Setup.exe", "start"); }
  bool SuiteRestarted() const {
    // Only a "start" event whose first argument is "/FromUpdate" counts; a plain start does not.
    for (auto& line : Record("DoRevide.exe"))
      if (line.Get("event") == "start" && !line.argv.empty() && line.argv[0] == "/FromUpdate") return true;
    return false;
  }

  std::string suiteFolder_ = "Zu ZE Zivud";  // where the suite is installed, under "Program Files"
  std::unique_ptr<ReferenceServer> server_;
  ProductProfile profile_;
  std::string release_;
};

}  // namespace update::testing
