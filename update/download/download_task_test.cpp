// The download step against real peers: the reference update server (check,
// packages with Range, feedback) and the stand-in peer-to-peer library placed
// beside this program as the updater's would be.
#include "update/download/download_task.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <random>
#include <sstream>

#include "common/md5.h"
#include "common/text/ascii.h"
#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/environment.h"
#include "platform/testing/window_test_support.h"
#include "update/config/check_test_support.h"
#include "update/config/release_signature.h"
#include "update/config/update_check.h"
#include "update/download/p2p_progress.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;
using testing::ReadFileText;
using testing::ReferenceServer;
using testing::RunServerCommand;
using testing::WriteFileText;

constexpr char kVersion[] = "3.0.10.0";
constexpr int kUpdateType = 2;

// Bytes a ZIP cannot shrink, so the package is large enough for five ranges
// and several progress reports.
std::string RandomBytes(std::size_t size) {
  std::mt19937 next(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(next());
  return bytes;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines, in this order, among the others.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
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
    const fs::path release = fs::path(root_) / "release";
    WriteFileText(release / "Setup.exe", "setup");
    WriteFileText(release / "data.bin", RandomBytes(700 * 1024));
    std::string out;
    ASSERT_EQ(RunServerCommand({"publish", "--root", root_ + "/server", "--edition", "1", "--version", kVersion,
                                "--from-folder", release.string(), "--p2p", "1", "--update-type",
                                std::to_string(kUpdateType)},
                               &out),
              0)
        << out;
    server_ = std::make_unique<ReferenceServer>(fs::path(root_) / "server");
    ASSERT_TRUE(server_->running());
    packageOnServer_ = root_ + "/server/packages/1/" + kVersion + "/update_" + kVersion + ".zip";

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
    fs::copy_file(library, placedLibrary_, fs::copy_options::overwrite_existing);
    platform::testing::SetEnvironment("P2P_STANDIN_SOURCE", fs::path(packageOnServer_).parent_path());
    platform::testing::SetEnvironment("P2P_STANDIN_RECORD", standInRecord_);
  }
  std::string StandInCalls() const { return ReadFileText(standInRecord_); }

  std::string Feedback() const { return ReadFileText(server_->root() / "feedback.log"); }
  long PackageRequests() const { return server_->Counters()["packages"]; }
  std::string PackageBytes() const { return ReadFileText(packageOnServer_); }
  std::string ServerMd5() const {
    std::string md5;
    EXPECT_TRUE(Md5FileHex(packageOnServer_, &md5));
    return md5;
  }

  std::unique_ptr<ReferenceServer> server_;
  std::string packageOnServer_;
  ProductProfile profile_;
  UpdateManifest manifest_;
  const std::string placedLibrary_ = GetAppDir() + "p2pdll.dll";
  const std::string deployedKey_ = GetAppDir() + kReleasePublicKeyFile;
  std::string standInRecord_;  // in the machine root, made by SetUp
};

TEST_F(DownloadTaskTest, TheOfferedPackageIsNamedFetchedAndVerified) {
  LogCapture log;
  DownloadTask task(profile_, manifest_, false, 0);
  ASSERT_EQ(task.PrepareDownload(), 1);
  const std::string name = std::string(kVersion) + "_2_update_" + kVersion + ".zip";
  EXPECT_EQ(task.url(), server_->url() + "/packages/1/" + kVersion + "/update_" + kVersion + ".zip");
  EXPECT_EQ(task.packageFileName(), name);
  EXPECT_EQ(task.packagePath(), profile_.downloadFolder + name);
  EXPECT_EQ(task.packageFolder(), profile_.downloadFolder + kVersion + "_2_update_" + kVersion);

  ASSERT_EQ(task.Download(), 1);
  EXPECT_EQ(ReadFileText(task.packagePath()), PackageBytes());
  EXPECT_GE(PackageRequests(), 5) << "five ranges";
  ASSERT_EQ(task.VerifyPackage(), 1);
  EXPECT_TRUE(fs::exists(task.packagePath()));

  EXPECT_TRUE(InOrder(log.Messages(), {"URL = " + task.url(), "下载完成", "服务器校验码: " + ServerMd5(),
                                       "更新包校验通过"}));
  EXPECT_EQ(Feedback(), "") << "nothing to report";
}

TEST_F(DownloadTaskTest, PeerToPeerIsTriedOnlyWhenTheRunAndTheServerAllowItAndWithoutLibraryFallsBack) {
  struct Case {
    bool p2pSwitch;
    int p2pEnabled;
    bool tried;
  } cases[] = {{true, 1, true}, {true, 0, false}, {false, 1, false}, {false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "/p2p " << c.p2pSwitch << ", P2PEnabled " << c.p2pEnabled);
    fs::remove_all(profile_.downloadFolder);
    manifest_.p2pEnabled = c.p2pEnabled;
    LogCapture log;
    DownloadTask task(profile_, manifest_, c.p2pSwitch, 0);
    ASSERT_EQ(task.PrepareDownload(), 1);
    const long before = PackageRequests();

    ASSERT_EQ(task.Download(), 1);
    EXPECT_EQ(ReadFileText(task.packagePath()), PackageBytes());
    EXPECT_GT(PackageRequests(), before);
    const auto lines = log.Messages();
    EXPECT_EQ(Contains(lines, "检测P2P路径失败"), c.tried);
    EXPECT_EQ(Contains(lines, "P2P下载失败，准备进入多线程下载"), c.tried);
    EXPECT_FALSE(fs::exists(profile_.p2pLibraryPath));
  }
  EXPECT_EQ(Feedback(), "");
}

// Cases of one process share the loaded library, so a library that never
// loads comes first.
TEST_F(DownloadTaskTest, ALibraryThatFailsInAnyWayLeavesTheDownloadToTheSegmentedRoute) {
  struct Case {
    const char* library;
    const char* failMode;
    std::vector<std::string> logged, notLogged;
    std::string calls;
  } cases[] = {
      {P2P_STANDIN_WITHOUT_END, "", {"拷贝P2P成功", "初始化P2P模块失败"}, {"P2P下载退出"}, ""},
      {P2P_STANDIN, "init", {"拷贝P2P成功"}, {"初始化P2P模块失败", "P2P下载退出"}, "init"},
      {P2P_STANDIN, "down", {"P2P下载退出"}, {"P2P下载失败"}, "init down stop"},
      {P2P_STANDIN, "quiet", {}, {"P2P下载退出", "P2P下载失败"}, "init down"},
      {P2P_STANDIN, "throw", {"P2P下载失败"}, {"P2P下载退出"}, "init down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.library << " " << c.failMode);
    fs::remove_all(profile_.downloadFolder);
    fs::remove(standInRecord_);
    PlaceStandIn(c.library);
    platform::testing::SetEnvironment("P2P_STANDIN_FAIL", c.failMode);
    LogCapture log;
    DownloadTask task(profile_, manifest_, true, 0);
    ASSERT_EQ(task.PrepareDownload(), 1);

    ASSERT_EQ(task.Download(), 1);
    // Even over the half file the "down" case leaves behind.
    EXPECT_EQ(ReadFileText(task.packagePath()), PackageBytes());
    const auto lines = log.Messages();
    EXPECT_TRUE(InOrder(lines, {"查找目录下P2P文件成功", "拷贝P2P成功"}));
    EXPECT_TRUE(InOrder(lines, {"P2P下载失败，准备进入多线程下载", "下载完成"}));
    for (const auto& l : c.logged) EXPECT_TRUE(Contains(lines, l)) << l;
    for (const auto& l : c.notLogged) EXPECT_FALSE(Contains(lines, l)) << l;
    std::string calls;
    std::istringstream record(StandInCalls());
    for (std::string line; std::getline(record, line);) calls += (calls.empty() ? "" : " ") + line.substr(0, line.find(' '));
    EXPECT_EQ(calls, c.calls);
  }
  EXPECT_EQ(Feedback(), "") << "a failed peer-to-peer attempt alone is not reported";
}

TEST_F(DownloadTaskTest, TheStandInLibraryDeliversThePackageAndReportsProgress) {
  platform::testing::EnsureApplication();
  PlaceStandIn(P2P_STANDIN);
  std::vector<P2PProgressRecord> reports;
  std::vector<std::intptr_t> tags;
  platform::testing::RecordingWindow window([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
    if (msg == UM_P2P_PROGRESS) {
      reports.push_back(*reinterpret_cast<const P2PProgressRecord*>(w));
      tags.push_back(l);
    }
    return std::intptr_t{0};
  });
  LogCapture log;
  DownloadTask task(profile_, manifest_, true, window.handle());
  ASSERT_EQ(task.PrepareDownload(), 1);
  const long before = PackageRequests();

  auto download = std::async(std::launch::async, [&] { return task.Download(); });
  ASSERT_TRUE(platform::testing::PumpUntil(
      [&] { return download.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
  ASSERT_EQ(download.get(), 1);

  EXPECT_EQ(ReadFileText(task.packagePath()), PackageBytes());
  EXPECT_EQ(PackageRequests(), before) << "nothing fetched over HTTP";
  EXPECT_EQ(ReadFileText(profile_.p2pLibraryPath), ReadFileText(P2P_STANDIN)) << "placed in the update folder";
  const auto size = static_cast<std::int64_t>(PackageBytes().size());
  ASSERT_GE(reports.size(), 3u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(tags[i], kP2PProgressTag);
    EXPECT_EQ(reports[i].total, size);
    if (i > 0) {
      EXPECT_GT(reports[i].received, reports[i - 1].received);
    }
  }
  EXPECT_EQ(reports.back().received, size);
  EXPECT_EQ(StandInCalls(), "init p2p.lumitrack.com 18912 " + profile_.downloadFolder + "\n" + "down " +
                                task.url() + " " + task.packagePath() + " 0 -1 window 0 500 5000\n" +
                                "stop null 0\n");
  EXPECT_TRUE(InOrder(log.Messages(), {"URL = " + task.url(), "查找目录下P2P文件成功", "拷贝P2P成功",
                                       "P2P下载退出", "下载完成"}));
  EXPECT_FALSE(Contains(log.Messages(), "P2P下载失败，准备进入多线程下载"));
  EXPECT_EQ(task.VerifyPackage(), 1);
}

TEST_F(DownloadTaskTest, WhenEveryRouteFailsTheServerHearsItOnceWithTheStatus) {
  struct Case {
    bool p2p;
    std::string msg, routes;
  } cases[] = {{false, "LT_NET_DOWN_FAIL", "LTnet"}, {true, "P2P_AND_LTNET_DOWN_FAIL", "P2P And LTnet"}};
  manifest_.downloadUrl = server_->url() + "/packages/1/" + kVersion + "/missing.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    fs::remove(server_->root() / "feedback.log");
    LogCapture log;
    DownloadTask task(profile_, manifest_, c.p2p, 0);
    ASSERT_EQ(task.PrepareDownload(), 1);

    EXPECT_EQ(task.Download(), 0);
    const std::string info = "info:[" + c.routes + " Error URL = " + manifest_.downloadUrl + ",code=404]";
    EXPECT_TRUE(InOrder(log.Messages(), {info, "多线程下载失败，发送反馈"}));
    EXPECT_FALSE(Contains(log.Messages(), "下载完成"));
    const std::string feedback = Feedback();
    EXPECT_EQ(std::count(feedback.begin(), feedback.end(), '\n'), 1) << feedback;
    EXPECT_NE(feedback.find("code=1&msg=" + c.msg + "&info=" + info + "|mac:"), std::string::npos) << feedback;
  }
}

TEST_F(DownloadTaskTest, TheChecksumDecidesAndAFailureRemovesTheDownloadFolderAndIsReported) {
  const std::string md5 = ServerMd5();
  std::string upper = md5;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return str::AsciiUpper(c); });
  const std::string package = PackageBytes();
  struct Case {
    std::string package, checksum;
    bool passes;
  } cases[] = {
      {package, manifest_.checkCode, true},
      {package, upper, true},
      {package, "", false},
      {package, "0123456789abcdef0123456789abcdef", false},
      {"", "d41d8cd98f00b204e9800998ecf8427e", false},  // an empty file is no package
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("checksum '" + c.checksum + "'");
    fs::remove(server_->root() / "feedback.log");
    fs::create_directories(profile_.downloadFolder);
    UpdateManifest checked = manifest_;
    checked.checkCode = c.checksum;
    DownloadTask task(profile_, checked, false, 0);
    ASSERT_EQ(task.PrepareDownload(), 1);
    WriteFileText(task.packagePath(), c.package);
    WriteFileText(profile_.downloadFolder + "other.txt", "x");
    LogCapture log;

    EXPECT_EQ(task.VerifyPackage(), c.passes ? 1 : 0);
    const std::string lower = str::AsciiLower(c.checksum);
    const auto lines = log.Messages();
    EXPECT_TRUE(Contains(lines, "服务器校验码: " + lower));
    EXPECT_EQ(fs::exists(profile_.downloadFolder), c.passes);
    EXPECT_TRUE(fs::exists(profile_.updateFolder));
    if (c.passes) {
      EXPECT_TRUE(Contains(lines, "更新包校验通过"));
      EXPECT_EQ(Feedback(), "");
      continue;
    }
    const std::string local = c.package.empty() ? "" : md5;
    if (c.package.empty()) {
      EXPECT_TRUE(Contains(lines, "校验文件为空" + task.packagePath()));
    }
    EXPECT_TRUE(Contains(lines, "文件校验失败 本机：" + local + " - 服务器：" + lower));
    EXPECT_TRUE(Contains(lines, "校验码错误，发送反馈"));
    EXPECT_NE(Feedback().find("code=1&msg=MD5 Error&info=info:[server_md5=" + lower + "]|mac:"), std::string::npos)
        << Feedback();
  }
}

// With the maker's public key beside the updater, a release must be signed by
// that key, unaltered and newer; a failure is handled like a checksum failure.
TEST_F(DownloadTaskTest, ADeployedKeyAdmitsOnlyTheMakersUnalteredSignedRelease) {
  for (const char* keys : {"keys", "other-keys"}) {
    ASSERT_EQ(RunServerCommand({"keygen", "--out", root_ + "/" + keys}), 0);
  }
  const fs::path release = fs::path(root_) / "release";
  ASSERT_EQ(RunServerCommand({"publish", "--root", root_ + "/server", "--edition", "1", "--version", "3.0.11.0",
                              "--from-folder", release.string(), "--update-type", std::to_string(kUpdateType),
                              "--sign-key", root_ + "/keys/release_signing.key"}),
            0);
  ASSERT_TRUE(Check());
  ASSERT_EQ(manifest_.versionCode, "3.0.11.0");
  ASSERT_FALSE(manifest_.releaseSignature.empty());
  struct Case {
    const char* name;
    const char* key;
    bool unsigned_;
    bool alterPackage;  // a changed package under a matching MD5, as a compromised server would send
    std::string reason;
  } cases[] = {
      {"signed by the maker", "keys", false, false, ""},
      {"unsigned", "keys", true, false, "the release is not signed"},
      {"altered package", "keys", false, true, "the package's SHA-256 differs from the signed one"},
      {"another maker's key", "other-keys", false, false, "the signature does not match the release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(server_->root() / "feedback.log");
    fs::create_directories(profile_.downloadFolder);
    fs::copy_file(root_ + "/" + c.key + "/release_signing.pub", deployedKey_, fs::copy_options::overwrite_existing);
    UpdateManifest offered = manifest_;
    if (c.unsigned_) offered.releaseSignature.clear();
    DownloadTask task(profile_, offered, false, 0);
    ASSERT_EQ(task.PrepareDownload(), 1);
    ASSERT_EQ(task.Download(), 1);
    if (c.alterPackage) {
      std::string bytes = ReadFileText(task.packagePath());
      bytes[bytes.size() / 2] ^= 1;
      WriteFileText(task.packagePath(), bytes);
      offered.checkCode = Md5Hex(bytes);
    }
    LogCapture log;
    EXPECT_EQ(task.VerifyPackage(), c.reason.empty() ? 1 : 0);
    EXPECT_EQ(fs::exists(profile_.downloadFolder), c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_TRUE(InOrder(log.Messages(), {"更新包校验通过", "更新包签名校验通过"}));
      EXPECT_EQ(Feedback(), "");
      continue;
    }
    EXPECT_TRUE(InOrder(log.Messages(), {"更新包校验通过", "更新包签名校验失败：" + c.reason, "签名错误，发送反馈"}));
    EXPECT_NE(Feedback().find("code=1&msg=Signature Error&info=info:[reason=" + c.reason + "]"), std::string::npos)
        << Feedback();
  }
}

TEST_F(DownloadTaskTest, AFailedCheckDeletesNothingOutsideTheUpdateFolder) {
  const std::string outside = root_ + "/Documents/Elsewhere/";
  const std::string relative = "temp/";
  for (const std::string& folder : {outside, profile_.updateFolder + "temp/../../../Elsewhere/", relative}) {
    SCOPED_TRACE(folder);
    WriteFileText(outside + "keep.txt", "keep");
    fs::remove(server_->root() / "feedback.log");
    ProductProfile profile = profile_;
    profile.downloadFolder = folder;
    UpdateManifest wrong = manifest_;
    wrong.checkCode = "";
    DownloadTask task(profile, wrong, false, 0);
    ASSERT_EQ(task.PrepareDownload(), 1);
    LogCapture log;

    EXPECT_EQ(task.VerifyPackage(), 0);
    EXPECT_TRUE(fs::exists(outside + "keep.txt"));
    std::string shown = folder;
    shown.pop_back();
    EXPECT_TRUE(Contains(log.Messages(), "下载目录不在更新目录内，不删除：" + shown));
    EXPECT_NE(Feedback().find("msg=MD5 Error"), std::string::npos) << "still reported";
  }
}

TEST_F(DownloadTaskTest, ServerValuesThatWouldLeaveTheDownloadFolderNameNoPackage) {
  struct Case {
    std::string versionCode, url;
  } cases[] = {
      {"../../../Escaped", manifest_.downloadUrl},
      {kVersion, server_->url() + "/packages/..\\..\\Escaped.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versionCode + " " + c.url);
    UpdateManifest hostile = manifest_;
    hostile.versionCode = c.versionCode;
    hostile.downloadUrl = c.url;
    LogCapture log;
    DownloadTask task(profile_, hostile, false, 0);

    EXPECT_EQ(task.PrepareDownload(), 0);
    EXPECT_EQ(task.packagePath(), "");
    EXPECT_EQ(task.packageFolder(), "");
    EXPECT_EQ(log.Messages().size(), 1u);
    EXPECT_TRUE(log.Messages().at(0).starts_with("更新包名无效：")) << log.Messages().at(0);
  }
}

}  // namespace
}  // namespace update
