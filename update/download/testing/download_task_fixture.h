/*
 * Prepares each download test inside a temporary machine root. SetUp writes a release of two
 * files, one a 700 KiB random data.bin, and publishes it with p2p enabled through the reference
 * server's command line. It then starts that server, fills a ProductProfile with folders under the
 * root and runs the update check, so manifest_ is ready. Tests read server-side facts through the
 * helpers: package bytes, MD5, package request counter and feedback log. PlaceStandIn copies a
 * given library beside the program and sets two environment variables. TearDown removes that
 * library, the deployed key and the variables.
 */
#pragma once
// The download step's fixture: the reference update server with one published
// release, a checked manifest, and the stand-in peer-to-peer library placed
// beside the test program as the updater's would be.
#include "update/download/download_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/md5.h"
#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/environment.h"
#include "update/check/check_test_support.h"
#include "update/check/release_signature.h"
#include "update/check/update_check.h"

namespace update::download_testing {

namespace fs = std::filesystem;

using update::testing::LogCapture;
using update::testing::ReadFile;
using update::testing::ReferenceServer;
using update::testing::RunServerCommand;
using update::testing::WriteFileText;

inline constexpr char kVersion[] = "3.0.10.0";
inline constexpr int kUpdateType = 2;

// Bytes a ZIP cannot shrink, so the package is large enough for five ranges
// and several progress reports.
inline std::string RandomBytes(std::size_t size) {
  // The fixed seed 7 makes the bytes, and so the package and its MD5, identical on every run; each
  // char keeps the low byte of one 32-bit draw.
  std::mt19937 next(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(next());
  return bytes;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines, in this order, among the others.
inline bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  // Each wanted line is searched from just past the previous match, so {"a","b","a"} contains
  // {"a","a"} in order, while {"b","a"} does not contain {"a","b"}.
  auto at = lines.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, lines.end(), w);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

class DownloadTaskTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    standInRecord_ = root_ + "/standin-calls.txt";
    const std::string release = root_ + "/release";
    WriteFileText(release + "/Setup.exe", "setup");
    WriteFileText(release + "/data.bin", RandomBytes(700 * 1024));
    std::string out;
    // A failed publish stops the test and prints the command's output; kVersion and edition 1
    // given here form the package paths set below.
    ASSERT_EQ(RunServerCommand({"publish", "--root", root_ + "/server", "--edition", "1", "--version", kVersion,
                                "--from-folder", release, "--p2p", "1", "--update-type",
                                std::to_string(kUpdateType)},
                               &out),
              0)
        << out;
    server_ = std::make_unique<ReferenceServer>(fs::path(root_) / "server");
    ASSERT_TRUE(server_->running());
    packageFolderOnServer_ = root_ + "/server/packages/1/" + kVersion;
    packageOnServer_ = packageFolderOnServer_ + "/update_" + kVersion + ".zip";

    profile_.langType = "ZH-CN";
    profile_.updateFolder = root_ + "/Documents/Suite/Update/";
    profile_.downloadFolder = profile_.updateFolder + "temp/";
    profile_.p2pLibraryPath = profile_.updateFolder + "p2pdll.dll";
    profile_.checkUrl = server_->checkUrl();
    profile_.serverHost = server_->hostPort();
    fs::create_directories(profile_.downloadFolder);
    ASSERT_TRUE(Check());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overloads ignore files a test never placed instead of throwing.
    fs::remove(placedLibrary_, ec);
    fs::remove(deployedKey_, ec);
    for (const char* name : {"P2P_STANDIN_SOURCE", "P2P_STANDIN_RECORD", "P2P_STANDIN_FAIL"}) {
      platform::testing::UnsetEnvironment(name);
    }
    TempMachineRoot::TearDown();
  }

  bool Check() {
    UpdateCheckRequest request;
    request.downType = "0";
    request.pcsuitelang = profile_.langType;
    request.clienttype = "3.x";
    CompleteUpdateCheckRequest(&request, profile_, "update.exe");
    OptionFlags options;
    return CheckForUpdate(request, profile_, manifest_, options);
  }

  // The stand-in library beside this program, serving the server's packages.
  void PlaceStandIn(const char* library) {
    // Not fs::copy_file: MinGW's takes any two files for one and refuses to
    // overwrite.
    WriteFileText(placedLibrary_, ReadFile(library));
    // StandInCalls reads back the file named by P2P_STANDIN_RECORD; TearDown unsets these
    // variables together with P2P_STANDIN_FAIL.
    platform::testing::SetEnvironment("P2P_STANDIN_SOURCE", packageFolderOnServer_);
    platform::testing::SetEnvironment("P2P_STANDIN_RECORD", standInRecord_);
  }
  std::string StandInCalls() const { return ReadFile(standInRecord_); }

  std::string Feedback() const { return ReadFile(root_ + "/server/feedback.log"); }
  long PackageRequests() const { return server_->Counters()["packages"]; }
  std::string PackageBytes() const { return ReadFile(packageOnServer_); }
  std::string ServerMd5() const {
    std::string md5;
    EXPECT_TRUE(Md5FileHex(packageOnServer_, &md5));
    return md5;
  }

  std::unique_ptr<ReferenceServer> server_;
  std::string packageFolderOnServer_;
  std::string packageOnServer_;
  ProductProfile profile_;
  UpdateManifest manifest_;
  // TearDown deletes these two paths itself rather than leaving them to the machine root's
  // cleanup.
  const std::string placedLibrary_ = GetAppDir() + "p2pdll.dll";
  const std::string deployedKey_ = GetAppDir() + kReleasePublicKeyFile;
  std::string standInRecord_;  // in the machine root, made by SetUp
};

}  // namespace update::download_testing
