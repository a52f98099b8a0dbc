#include "update/download/p2p_download.h"

#include "base/codepage.h"
#include "platform/file_io.h"
#include "platform/positional_file.h"
#include "update/base/update_log.h"
#include "update/download/p2p_library.h"
#include "update/download/url_text.h"

namespace update {
namespace {

constexpr int kDownResultQuiet = -177;  // the library ended the attempt itself
constexpr std::size_t kMaxWidePath = 260;

// A zero-filled buffer of 260 characters, as the library expects. A path
// that does not fit gives false: cut short, it would name another file.
bool WidePath(const std::string& path, std::wstring* wide) {
  *wide = codepage::Utf8ToWide(path);
  if (wide->size() >= kMaxWidePath) {
    Log("P2P路径过长：", path);
    return false;
  }
  wide->resize(kMaxWidePath, L'\0');
  return true;
}

// True when the open file holds exactly `bytes`.
bool Holds(platform::PositionalFile& file, const std::string& bytes) {
  if (file.Size() != static_cast<std::int64_t>(bytes.size())) return false;
  std::string held(bytes.size(), '\0');
  return file.ReadAt(0, held.data(), held.size()) == static_cast<std::int64_t>(held.size()) && held == bytes;
}

}  // namespace

int PrepareP2P(const ProductProfile& profile) {
  const std::string source = GetAppDir() + kP2PLibraryName;
  std::string bytes;
  if (platform::FileExists(source)) {
    Log("查找目录下P2P文件成功");
    // Written beside and renamed over: a copy loaded earlier in this run
    // keeps its own file and is never overwritten under the running code.
    if (platform::ReadWholeFile(source, &bytes) && platform::WriteFileAtomically(profile.p2pLibraryPath, bytes)) {
      Log("拷贝P2P成功");
      return 1;
    }
  }
  Log("检测P2P路径失败");
  return 0;
}

int LoadP2P(const ProductProfile& profile) {
  P2PLibrary& library = P2PLibrary::Instance();
  if (library.loaded()) return 1;
  // The placed copy lies where programs with the user's rights write: it is
  // loaded only while its bytes are those of the library beside the updater,
  // and from the handle they were read through. Loaded from the updater's
  // folder instead, it would hold that file for the whole run (the library
  // stays loaded for sharing after the install), so a package could not
  // replace it there.
  std::string source;
  platform::PositionalFile placed =
      platform::PositionalFile::Open(profile.p2pLibraryPath, platform::PositionalFile::Mode::ReadOnlyPinned);
  if (!platform::ReadWholeFile(GetAppDir() + kP2PLibraryName, &source) || !placed.valid() || !Holds(placed, source)) {
    Log("P2P文件与更新程序目录下的不符，不加载：", profile.p2pLibraryPath);
    return 0;
  }
  return library.Load(placed, profile.p2pLibraryPath) ? 1 : 0;
}

int TryP2PDownload(const ProductProfile& profile, const std::string& url, const std::string& packagePath,
                   platform::WindowHandle progressWindow) {
  if (!PrepareP2P(profile)) return 0;
  if (!LoadP2P(profile)) {
    Log("初始化P2P模块失败");
    return 0;
  }
  P2PLibrary& library = P2PLibrary::Instance();
  std::wstring folder;
  if (!WidePath(profile.downloadFolder, &folder)) return 0;
  if (!library.Init(kP2PTrackerHost, kP2PTrackerPort, folder.c_str())) return 0;

  const std::string source = CollapseDoubledBackslashes(url);
  std::wstring target;
  if (!WidePath(CollapseDoubledBackslashes(packagePath), &target)) return 0;
  bool threw = false;
  const int result = library.Down(source.c_str(), target.c_str(), progressWindow, &threw);
  if (threw) {
    Log("P2P下载失败");
    return 0;
  }
  if (result == kDownResultQuiet) return 0;
  Log("P2P下载退出");
  library.Stop();
  return result == 1 ? 1 : 0;
}

}  // namespace update
