// The download step against real peers: the reference update server (check,
// packages with Range, feedback) and the stand-in peer-to-peer library placed
// beside this program as the updater's would be.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <ostream>
#include <sstream>

#include "common/text/ascii.h"
#include "platform/testing/environment.h"
#include "platform/testing/tls_peers.h"
#include "platform/testing/window_test_support.h"
#include "update/download/p2p_download.h"
#include "update/download/p2p_library.h"
#include "update/download/p2p_progress.h"
#include "update/download/testing/download_task_fixture.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using download_testing::Contains;
using download_testing::DownloadTaskTest;
using download_testing::InOrder;
using download_testing::kVersion;
using testing::LogCapture;
using testing::ReadFile;
using testing::WriteFileText;

// PrepareDownload joins the version code, the update type and the URL's last path step with
// underscores, so an offer of update type 2 whose URL ends in "update_<kVersion>.zip" is named
// "<kVersion>_2_update_<kVersion>.zip" inside the download folder.
TEST_F(DownloadTaskTest, TheOfferedPackageIsNamedFetchedAndVerified) {
  LogCapture log;
  DownloadTask task(profile_, manifest_, false, 0);
  ASSERT_EQ(task.PrepareDownload(), 1);
  const std::string name = std::string(kVersion) + "_2_update_" + kVersion + ".zip";
  EXPECT_EQ(task.url(), server_->url() + "/packages/1/" + kVersion + "/update_" + kVersion + ".zip");
  EXPECT_EQ(task.packageFileName(), name);
  EXPECT_EQ(task.packagePath(), profile_.downloadFolder + name);
  // The folder is the path cut at its last '.', so any dots inside the version code stay and only
  // ".zip" is dropped.
  EXPECT_EQ(task.packageFolder(), profile_.downloadFolder + kVersion + "_2_update_" + kVersion);

  ASSERT_EQ(task.Download(), 1);
  EXPECT_EQ(ReadFile(task.packagePath()), PackageBytes());
  // With the /p2p switch off, Download goes straight to SegmentedAttempt, so every package request
  // counted here comes from the segmented downloader.
  EXPECT_GE(PackageRequests(), 5) << "five ranges";
  ASSERT_EQ(task.VerifyPackage(), 1);
  // Only a failed check removes the download folder; a pass leaves the package where the installer
  // expects it.
  EXPECT_TRUE(fs::exists(task.packagePath()));

  EXPECT_TRUE(InOrder(log.Messages(), {"URL = " + task.url(), "下载完成", "服务器校验码: " + ServerMd5(),
                                       "更新包校验通过"}));
  EXPECT_EQ(Feedback(), "") << "nothing to report";
}

// Download tries peer-to-peer only when the switch is on and P2PEnabled is non-zero; no library is
// placed beside the program here, so each attempt that is made fails and the segmented route still
// fetches the package.
TEST_F(DownloadTaskTest, PeerToPeerIsTriedOnlyWhenTheRunAndTheServerAllowItAndWithoutLibraryFallsBack) {
  struct Case {
    bool p2pSwitch;
    int p2pEnabled;
    bool tried;
  } cases[] = {{true, 1, true}, {true, 0, false}, {false, 1, false}, {false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "/p2p " << c.p2pSwitch << ", P2PEnabled " << c.p2pEnabled);
    // Cleared for each case, so the bytes read below are the ones this case downloaded.
    fs::remove_all(profile_.downloadFolder);
    manifest_.p2pEnabled = c.p2pEnabled;
    LogCapture log;
    DownloadTask task(profile_, manifest_, c.p2pSwitch, 0);
    ASSERT_EQ(task.PrepareDownload(), 1);
    const long before = PackageRequests();

    ASSERT_EQ(task.Download(), 1);
    EXPECT_EQ(ReadFile(task.packagePath()), PackageBytes());
    // All four cases end on the segmented route, so each one adds HTTP requests whatever the
    // switch and the flag say.
    EXPECT_GT(PackageRequests(), before);
    const auto lines = log.Messages();
    EXPECT_EQ(Contains(lines, "检测P2P路径失败"), c.tried);
    // The fallback line is logged exactly when the peer-to-peer attempt was made and did not
    // deliver.
    EXPECT_EQ(Contains(lines, "P2P下载失败，准备进入多线程下载"), c.tried);
    // With no library beside the program there is nothing to copy, so the update folder never
    // receives one.
    EXPECT_FALSE(fs::exists(profile_.p2pLibraryPath));
  }
  EXPECT_EQ(Feedback(), "");
}

// One way the placed library can fail: which build to place, the failure mode it reads from
// P2P_STANDIN_FAIL, the log lines that must and must not appear, and the first word of each call
// it records, joined by spaces.
struct LibraryFailure {
  const char* name;
  const char* library;
  const char* failMode;
  std::vector<std::string> logged, notLogged;
  std::string calls;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LibraryFailure& failure, std::ostream* out) { *out << failure.name; }

// "Down" still records a stop after the failed transfer, while "Quiet" and "Throw" record no stop;
// "WithoutEnd" records no call at all.
const LibraryFailure kLibraryFailures[] = {
    {"WithoutEnd", P2P_STANDIN_WITHOUT_END, "", {"拷贝P2P成功", "初始化P2P模块失败"}, {"P2P下载退出"}, ""},
    {"Init", P2P_STANDIN, "init", {"拷贝P2P成功"}, {"初始化P2P模块失败", "P2P下载退出"}, "init"},
    {"Down", P2P_STANDIN, "down", {"P2P下载退出"}, {"P2P下载失败"}, "init down stop"},
    {"Quiet", P2P_STANDIN, "quiet", {}, {"P2P下载退出", "P2P下载失败"}, "init down"},
    {"Throw", P2P_STANDIN, "throw", {"P2P下载失败"}, {"P2P下载退出"}, "init down"},
};

// Each case needs a process of its own, as ctest runs them: the library loads
// at most once per process, and on Windows a loaded one cannot be replaced, so
// a later case would find the copy step failing.
class LibraryFailureTest : public DownloadTaskTest, public ::testing::WithParamInterface<LibraryFailure> {};

// However the library fails, Download must still return 1 through the segmented route and leave
// the full package in place.
TEST_P(LibraryFailureTest, LeavesTheDownloadToTheSegmentedRoute) {
  const LibraryFailure& c = GetParam();
  fs::remove_all(profile_.downloadFolder);
  fs::remove(standInRecord_);
  PlaceStandIn(c.library);
  // The library reads this variable to choose how it fails.
  platform::testing::SetEnvironment("P2P_STANDIN_FAIL", c.failMode);
  LogCapture log;
  DownloadTask task(profile_, manifest_, true, 0);
  ASSERT_EQ(task.PrepareDownload(), 1);

  ASSERT_EQ(task.Download(), 1);
  // Even over the half file the "down" case leaves behind.
  EXPECT_EQ(ReadFile(task.packagePath()), PackageBytes());
  const auto lines = log.Messages();
  EXPECT_TRUE(InOrder(lines, {"查找目录下P2P文件成功", "拷贝P2P成功"}));
  EXPECT_TRUE(InOrder(lines, {"P2P下载失败，准备进入多线程下载", "下载完成"}));
  for (const auto& l : c.logged) EXPECT_TRUE(Contains(lines, l)) << l;
  for (const auto& l : c.notLogged) EXPECT_FALSE(Contains(lines, l)) << l;
  std::string calls;
  std::istringstream record(StandInCalls());
  // Keeps only each record line's first word, so lines starting "init …", "down …" and "stop …"
  // become "init down stop".
  for (std::string line; std::getline(record, line);) calls += (calls.empty() ? "" : " ") + line.substr(0, line.find(' '));
  EXPECT_EQ(calls, c.calls);
  // Download sends feedback only from ReportDownloadFailure, which runs only when the segmented
  // route fails too.
  EXPECT_EQ(Feedback(), "") << "a failed peer-to-peer attempt alone is not reported";
}

// The generator names each instance after its case, giving names such as
// ALibraryThatFails/LibraryFailureTest.LeavesTheDownloadToTheSegmentedRoute/Down instead of a
// parameter index.
INSTANTIATE_TEST_SUITE_P(ALibraryThatFails, LibraryFailureTest, ::testing::ValuesIn(kLibraryFailures),
                         [](const ::testing::TestParamInfo<LibraryFailure>& failure) { return failure.param.name; });

TEST_F(DownloadTaskTest, TheStandInLibraryDeliversThePackageAndReportsProgress) {
  platform::testing::EnsureApplication();
  PlaceStandIn(P2P_STANDIN);
  std::vector<P2PProgressRecord> reports;
  std::vector<std::intptr_t> tags;
  // Each progress message's w is read as a P2PProgressRecord pointer and copied at once, so the
  // vector holds values, not pointers.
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

  // Download runs on a worker thread while this thread pumps the window's messages, for up to 30
  // seconds, until the future is ready; without the pump, no progress message would reach the
  // window.
  auto download = std::async(std::launch::async, [&] { return task.Download(); });
  ASSERT_TRUE(platform::testing::PumpUntil(
      [&] { return download.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
  ASSERT_EQ(download.get(), 1);

  EXPECT_EQ(ReadFile(task.packagePath()), PackageBytes());
  // The library delivered the whole package, so the segmented route never ran and no HTTP request
  // was counted.
  EXPECT_EQ(PackageRequests(), before) << "nothing fetched over HTTP";
  EXPECT_EQ(ReadFile(profile_.p2pLibraryPath), ReadFile(P2P_STANDIN)) << "placed in the update folder";
  const auto size = static_cast<std::int64_t>(PackageBytes().size());
  // Three or more reports, each giving the full size as total, with received strictly rising and
  // ending at that size.
  ASSERT_GE(reports.size(), 3u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(tags[i], kP2PProgressTag);
    EXPECT_EQ(reports[i].total, size);
    if (i > 0) {
      EXPECT_GT(reports[i].received, reports[i - 1].received);
    }
  }
  EXPECT_EQ(reports.back().received, size);
  // The recorded calls: one init naming the download folder, one down with this task's URL and
  // package path, then one stop.
  EXPECT_EQ(StandInCalls(), "init p2p.lumitrack.com 18912 " + profile_.downloadFolder + "\n" + "down " +
                                task.url() + " " + task.packagePath() + " 0 -1 window 0 500 5000\n" +
                                "stop null 0\n");
  EXPECT_TRUE(InOrder(log.Messages(), {"URL = " + task.url(), "查找目录下P2P文件成功", "拷贝P2P成功",
                                       "P2P下载退出", "下载完成"}));
  // Delivery succeeded and the size check passed, so the fallback line must be absent.
  EXPECT_FALSE(Contains(log.Messages(), "P2P下载失败，准备进入多线程下载"));
  EXPECT_EQ(task.VerifyPackage(), 1);
}

// The placed copy lies where programs with the user's rights write: changed
// after it was placed (still a library), it is not loaded; placed again, it is.
TEST_F(DownloadTaskTest, APlacedLibraryThatIsNoLongerTheUpdatersOwnIsNotLoaded) {
  // PrepareP2P copies the library into the update folder; the appended byte then makes the copy
  // differ from the updater's own.
  PlaceStandIn(P2P_STANDIN);
  LogCapture log;
  ASSERT_EQ(PrepareP2P(profile_), 1);
  WriteFileText(profile_.p2pLibraryPath, ReadFile(P2P_STANDIN) + "!");

  EXPECT_EQ(LoadP2P(profile_), 0);
  EXPECT_FALSE(P2PLibrary::Instance().loaded());
  EXPECT_TRUE(Contains(log.Messages(), "P2P文件与更新程序目录下的不符，不加载：" + profile_.p2pLibraryPath));

  // Placing the library again restores a matching copy, which LoadP2P then accepts.
  ASSERT_EQ(PrepareP2P(profile_), 1);
  EXPECT_EQ(LoadP2P(profile_), 1);
  EXPECT_TRUE(P2PLibrary::Instance().loaded());
}

// The package URL answers 404; with the switch on and no library placed, the peer-to-peer attempt
// fails first, so the routes and message name both routes.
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
    // The code comes from LN_LastHttpStatus, so the server's 404 must appear in the logged and
    // reported info.
    const std::string info = "info:[" + c.routes + " Error URL = " + manifest_.downloadUrl + ",code=404]";
    EXPECT_TRUE(InOrder(log.Messages(), {info, "多线程下载失败，发送反馈"}));
    EXPECT_FALSE(Contains(log.Messages(), "下载完成"));
    const std::string feedback = Feedback();
    // SegmentedAttempt may call LN_nn twice, but the failure is reported once, after its loop, so
    // feedback.log gains one line.
    EXPECT_EQ(std::count(feedback.begin(), feedback.end(), '\n'), 1) << feedback;
    EXPECT_NE(feedback.find("code=1&msg=" + c.msg + "&info=" + info + "|mac:"), std::string::npos) << feedback;
  }
}

// A package on an https host is fetched over verified connections and checked
// like any other; a host whose certificate is refused fails the step with a
// log line that says why, and the server hears of the failure.
TEST_F(DownloadTaskTest, AnHttpsPackageComesOnlyFromAHostWhoseCertificateHolds) {
  using platform::testing::TlsPeers;
  using Listener = TlsPeers::Listener;
  TlsPeers peers;
  ASSERT_EQ(peers.error(), "");
  // The test authority is trusted through SSL_CERT_FILE, and https_proxy is cleared so the
  // connection goes straight to the local listeners.
  platform::testing::ScopedEnvironment trust("SSL_CERT_FILE", peers.authorityFile());
  platform::testing::ScopedEnvironment noProxy("https_proxy", std::nullopt);
  const std::string name = TlsPeers::UniqueName("update") + ".zip";
  peers.Serve(name, PackageBytes());
  struct Case {
    Listener listener;
    std::string refusal;  // "" for a download that succeeds
  } cases[] = {
      {Listener::Https, ""},
      {Listener::Untrusted, "the certificate of localhost is not trusted: "},
      {Listener::OtherName, "the certificate is not valid for the host name localhost"},
  };
  for (const Case& c : cases) {
    manifest_.downloadUrl = peers.Url(c.listener, "/files/" + name);
    SCOPED_TRACE(manifest_.downloadUrl);
    fs::remove(server_->root() / "feedback.log");
    fs::remove_all(profile_.downloadFolder);
    LogCapture log;
    DownloadTask task(profile_, manifest_, false, 0);
    ASSERT_EQ(task.PrepareDownload(), 1);
    if (c.refusal.empty()) {
      ASSERT_EQ(task.Download(), 1);
      EXPECT_EQ(ReadFile(task.packagePath()), PackageBytes());
      EXPECT_EQ(task.VerifyPackage(), 1);
      EXPECT_EQ(Feedback(), "");
      continue;
    }
    EXPECT_EQ(task.Download(), 0);
    // starts_with, because the untrusted case's reason goes on past the ": " this prefix ends
    // with.
    const std::string refused =
        "https连接失败：https://localhost:" + std::to_string(peers.Port(c.listener)) + ": " + c.refusal;
    const auto lines = log.Messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(refused); }))
        << refused;
    EXPECT_TRUE(InOrder(lines, {"多线程下载失败，发送反馈"}));
    EXPECT_NE(Feedback().find("code=1&msg=LT_NET_DOWN_FAIL&"), std::string::npos) << Feedback();
  }
}

// VerifyPackage lowers the server's code before comparing, so upper case passes; an empty server
// code fails even with a good package; an empty package counts as no digest, so it fails even
// against the empty-file digest.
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
    // A second file in the folder shows that a failure removes the whole download folder, not just
    // the package.
    WriteFileText(profile_.downloadFolder + "other.txt", "x");
    LogCapture log;

    EXPECT_EQ(task.VerifyPackage(), c.passes ? 1 : 0);
    const std::string lower = str::AsciiLower(c.checksum);
    const auto lines = log.Messages();
    EXPECT_TRUE(Contains(lines, "服务器校验码: " + lower));
    EXPECT_EQ(fs::exists(profile_.downloadFolder), c.passes);
    // DeleteDownloadFolder removes only the download folder, never the update folder that holds
    // it.
    EXPECT_TRUE(fs::exists(profile_.updateFolder));
    if (c.passes) {
      EXPECT_TRUE(Contains(lines, "更新包校验通过"));
      EXPECT_EQ(Feedback(), "");
      continue;
    }
    // The local digest is still logged for a real package; for an empty one it is cleared to "".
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

// IsStrictlyInside refuses each folder: the outside one is not under the update folder; the second
// starts with the update folder's text but holds ".." steps; "temp/" is not absolute.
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
    // The logged folder has had its trailing separator removed by WithoutTrailingSeparators, so
    // the expected text drops it too.
    std::string shown = folder;
    shown.pop_back();
    EXPECT_TRUE(Contains(log.Messages(), "下载目录不在更新目录内，不删除：" + shown));
    // The MD5 failure is still reported even though nothing was deleted.
    EXPECT_NE(Feedback().find("msg=MD5 Error"), std::string::npos) << "still reported";
  }
}

// A '/' in the version code, or a backslash in the URL's last path step, puts a separator into the
// name, so PrepareDownload returns 0 with every path cleared and logs one line.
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
