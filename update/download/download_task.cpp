#include "update/download/download_task.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/codepage.h"
#include "common/text/ascii.h"
#include "platform/digest.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/path_rules.h"
#include "platform/positional_file.h"
#include "platform/system_error.h"
#include "update/base/update_log.h"
#include "update/check/feedback.h"
#include "update/check/release_signature.h"
#include "update/check/update_check.h"
#include "update/download/p2p_download.h"
#include "update/download/segmented_downloader.h"
#include "update/download/url_text.h"

namespace update {
namespace {

constexpr int kJobId = 0;
constexpr int kProgressTickMs = 1000;
constexpr int kSegmentedAttempts = 2;
constexpr auto kSegmentedRetryPause = std::chrono::milliseconds(1500);
// What an empty file digests to: an empty package is no package.
constexpr char kEmptyFileMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

bool HasSeparator(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

// True when `path` lies strictly inside `folder`, both absolute and free of
// "." and ".." steps, so a deletion there cannot reach anything else.
bool IsStrictlyInside(const std::string& path, const std::string& folder) {
  auto plain = [](const std::string& p) {
    if (!platform::IsAbsolutePath(p)) return false;
    for (std::size_t from = 0; from <= p.size();) {
      std::size_t end = p.find('/', from);
      if (end == std::string::npos) end = p.size();
      const std::string_view step(p.data() + from, end - from);
      if (step == "." || step == "..") return false;
      from = end + 1;
    }
    return true;
  };
  if (!plain(path) || !plain(folder) || folder.back() != '/') return false;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

}  // namespace

DownloadTask::DownloadTask(const ProductProfile& profile, const UpdateManifest& manifest, bool p2pRequested,
                           platform::WindowHandle progressWindow)
    : profile_(profile), manifest_(manifest), p2pRequested_(p2pRequested), progressWindow_(progressWindow) {}

int DownloadTask::PrepareDownload() {
  url_ = manifest_.downloadUrl;
  const std::string urlName = url_.substr(url_.rfind('/') + 1);
  const std::string name = manifest_.versionCode + "_" + std::to_string(manifest_.updateType) + "_" + urlName;
  packageFileName_.clear();
  packagePath_.clear();
  packageFolder_.clear();
  // The name comes from the server: it must not climb out of the folder.
  if (HasSeparator(name)) {
    LogAcp("更新包名无效：", name);
    return 0;
  }
  // The manifest's text is in the system code page; a path is UTF-8.
  packageFileName_ = codepage::AcpToUtf8(name);
  packagePath_ = profile_.downloadFolder + packageFileName_;
  packageFolder_ = packagePath_.substr(0, packagePath_.rfind('.'));
  return 1;
}

int DownloadTask::Download() {
  LogAcp("URL = ", url_);
  if (packagePath_.empty()) return ReportInvalidPackageName();
  if (p2pRequested_ && manifest_.p2pEnabled != 0) {
    bool delivered = !packagePath_.empty() && TryP2PDownload(profile_, url_, packagePath_, progressWindow_) == 1;
    if (delivered && ManifestSize() >= 0 && PackageSize() != ManifestSize()) {
      Log("P2P下载的文件大小与服务器不符：", std::to_string(PackageSize()));
      delivered = false;
    }
    if (!delivered) {
      Log("P2P下载失败，准备进入多线程下载");
      if (!SegmentedAttempt()) return ReportDownloadFailure("P2P And LTnet", "P2P_AND_LTNET_DOWN_FAIL");
    }
  } else if (!SegmentedAttempt()) {
    return ReportDownloadFailure("LTnet", "LT_NET_DOWN_FAIL");
  }
  Log("下载完成");
  return 1;
}

bool DownloadTask::SegmentedAttempt() {
  const std::string urlList = CollapseDoubledBackslashes(url_) + "\r\n";
  const std::string path = CollapseDoubledBackslashes(packagePath_);
  int result = 0;
  for (int attempt = 0; attempt < kSegmentedAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kSegmentedRetryPause);
    result = LN_nn(urlList, path, progressWindow_, kJobId, kProgressTickMs, ManifestSize());
    // Stopped (-99) is as final as done.
    if (result != 0) break;
  }
  LN_Stop(kJobId);
  return result == 1;
}

int DownloadTask::ReportInvalidPackageName() {
  SendFeedback(profile_, manifest_, "1", "Package Name Error", "info:[url=" + url_ + "]");
  Log("更新包名无效，不下载，发送反馈");
  return 0;
}

std::int64_t DownloadTask::ManifestSize() const {
  const std::string& text = manifest_.size;
  std::int64_t size = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  return ec == std::errc() && end == text.data() + text.size() && size >= 0 ? size : -1;
}

std::int64_t DownloadTask::PackageSize() const {
  if (packagePath_.empty()) return -1;
  return platform::PositionalFile::Open(packagePath_, platform::PositionalFile::Mode::ReadOnly).Size();
}

bool DownloadTask::HasKeptPackage() const {
  const std::int64_t size = PackageSize();
  const std::int64_t wanted = ManifestSize();
  return size > 0 && (wanted < 0 || size == wanted);
}

int DownloadTask::ReportDownloadFailure(const char* routes, const char* msg) {
  const std::string info = std::string("info:[") + routes + " Error URL = " + url_ +
                           ",code=" + std::to_string(LN_LastHttpStatus()) + "]";
  LogAcp("", info);
  SendFeedback(profile_, manifest_, "1", msg, info);
  Log("多线程下载失败，发送反馈");
  return 0;
}

int DownloadTask::VerifyPackage() {
  package_ = {};
  // A refused name has no package to check; "MD5 Error" would be a false report.
  if (packagePath_.empty()) return ReportInvalidPackageName();
  const std::string server = str::AsciiLower(manifest_.checkCode);
  const std::string path = profile_.downloadFolder + packageFileName_;
  const bool signing = platform::FileExists(GetAppDir() + kReleasePublicKeyFile);
  // Opened once: the bytes checked here are the bytes the installer unpacks,
  // through this same handle; digested while read, as packages run to gigabytes.
  int openError = 0;
  package_ = platform::PositionalFile::Open(path, platform::PositionalFile::Mode::ReadOnlyPinned, &openError);
  // On Windows also when a program still holds it open for writing.
  if (!package_.valid() && platform::FileExists(path))
    Log("更新包无法打开：", path + " (" + platform::SystemErrorText(openError) + ")");
  platform::Md5 md5;
  platform::Sha256 sha256;
  std::uint64_t size = 0;
  std::string local;
  if (package_.valid() && (signing ? platform::DigestOpenFile(package_, {&md5, &sha256}, &size)
                                   : platform::DigestOpenFile(package_, {&md5}, &size)))
    local = md5.HexDigest();
  if (local.empty() || local == kEmptyFileMd5) {
    Log("校验文件为空", path);
    local.clear();
  }
  if (local != server) {
    Log("文件校验失败 本机：", local + " - 服务器：" + server);
  }
  Log("服务器校验码: ", server);
  if (!server.empty() && local == server) {
    Log("更新包校验通过");
    return signing ? CheckReleaseSignature(sha256.HexDigest(), size) : 1;
  }
  package_ = {};
  DeleteDownloadFolder();
  SendFeedback(profile_, manifest_, "1", "MD5 Error", "info:[server_md5=" + server + "]");
  Log("校验码错误，发送反馈");
  return 0;
}

int DownloadTask::CheckReleaseSignature(const std::string& packageSha256, std::uint64_t packageSize) {
  const std::string keyPath = GetAppDir() + kReleasePublicKeyFile;
  std::string key;
  platform::ReadWholeFile(keyPath, &key);
  // Newer than what is installed and than any signed release installed
  // before, so an older signed release cannot be offered again.
  // An unreadable version gives no baseline, which refuses the release.
  const std::string launcher = GetFileVersionText(GetAppDir() + profile_.edition->launcherExe);
  const std::string installed = SignedReleaseBaseline(profile_.edition->clientType, launcher);
  const SignedRelease offered{profile_.edition->clientType, manifest_.versionCode, manifest_.updateType,
                              std::strtoull(manifest_.size.c_str(), nullptr, 10), "", UrlFileName(url_)};
  const std::string reason =
      CheckSignedRelease(key, offered, manifest_.releaseSignature, packageSha256, packageSize, installed);
  if (reason.empty()) {
    Log("更新包签名校验通过");
    signedRelease_ = true;
    return 1;
  }
  Log("更新包签名校验失败：", reason);
  package_ = {};
  DeleteDownloadFolder();
  SendFeedback(profile_, manifest_, "1", "Signature Error", "info:[reason=" + reason + "]");
  Log("签名错误，发送反馈");
  return 0;
}

void DownloadTask::DeleteDownloadFolder() {
  const std::string folder = WithoutTrailingSeparators(profile_.downloadFolder);
  // Only ever the download folder inside the edition's update folder.
  if (!IsStrictlyInside(folder, profile_.updateFolder)) {
    Log("下载目录不在更新目录内，不删除：", folder);
    return;
  }
  platform::DeleteFolderTree(folder);
}

}  // namespace update
