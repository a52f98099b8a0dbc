// Stand-in for the maker's peer-to-peer library "p2pdll.dll": the "peers"
// are a local folder. LtP2PDown copies the file named like the URL's last
// part from $P2P_STANDIN_SOURCE to the given path, reporting progress to the
// window as the real library does, and can fail on demand:
//   P2P_STANDIN_FAIL=init    LtP2PInit answers 0
//                    down    half the file arrives, then LtP2PDown answers 0
//                    quiet   LtP2PDown answers -177 at once
//                    throw   LtP2PDown throws
// Every call is appended to $P2P_STANDIN_RECORD, one line each, when set.
// Built a second time without LtP2PEnd, as a broken library would be.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/message_window.h"
#include "platform/positional_file.h"
#include "tools/library_export.h"
#include "update/download/p2p_progress.h"

namespace {

constexpr std::size_t kBlock = 256 * 1024;
constexpr int kQuietResult = -177;

std::atomic<bool> g_stop{false};
std::mutex g_recordLock;

void Record(const std::string& line) {
  const std::string file = platform::EnvironmentValue("P2P_STANDIN_RECORD");
  if (file.empty()) return;
  std::lock_guard<std::mutex> lock(g_recordLock);
  platform::AppendToFile(file, line + "\n");
}

std::string Narrow(const wchar_t* wide) { return wide ? codepage::WideToUtf8(wide) : "(null)"; }

// Loaded into the updater, this library carries a platform layer of its own
// that holds none of the updater's windows; the layer routes the message to
// the window's owner as the system does. The record lives on this stack until
// the send returns.
void Report(platform::WindowHandle window, std::int64_t received, std::int64_t total) {
  if (!window) return;
  update::P2PProgressRecord record;
  record.received = received;
  record.total = total;
  platform::SendMessage(window, update::UM_P2P_PROGRESS, reinterpret_cast<std::uintptr_t>(&record),
                        update::kP2PProgressTag);
}

// 1 when the whole source reached `target`; 0 when it is missing, a write
// fails, the caller stopped us, or `failHalfway` says so.
int Deliver(const std::string& source, const std::string& target, platform::WindowHandle window,
            bool failHalfway) {
  using Mode = platform::PositionalFile::Mode;
  platform::PositionalFile in = platform::PositionalFile::Open(source, Mode::ReadOnly);
  if (!in.valid()) return 0;
  const std::int64_t total = in.Size();
  if (total < 0) return 0;
  platform::PositionalFile out = platform::PositionalFile::Open(target, Mode::CreateEmpty);
  if (!out.valid()) return 0;
  std::vector<char> block(kBlock);
  std::int64_t received = 0;
  while (received < total) {
    if (g_stop) return 0;
    if (failHalfway && received >= total / 2) return 0;
    const std::int64_t got = in.ReadAt(static_cast<std::uint64_t>(received), block.data(), block.size());
    if (got <= 0 || !out.WriteAt(static_cast<std::uint64_t>(received), block.data(), static_cast<std::size_t>(got))) {
      return 0;
    }
    received += got;
    Report(window, received, total);
  }
  return 1;
}

}  // namespace

extern "C" {

LIBRARY_EXPORT int LtP2PInit(const char* tracker, int port, const wchar_t* folder) {
  Record("init " + std::string(tracker ? tracker : "(null)") + " " + std::to_string(port) + " " + Narrow(folder));
  g_stop = false;
  return platform::EnvironmentValue("P2P_STANDIN_FAIL") == "init" ? 0 : 1;
}

LIBRARY_EXPORT int LtP2PDown(const char* url, const wchar_t* path, int a3, int a4,
                                 platform::WindowHandle window, int a6, int a7, int a8) {
  const std::string target = Narrow(path);
  Record("down " + std::string(url ? url : "(null)") + " " + target + " " + std::to_string(a3) + " " +
         std::to_string(a4) + " " + (window ? "window" : "nowindow") + " " + std::to_string(a6) + " " +
         std::to_string(a7) + " " + std::to_string(a8));
  const std::string fail = platform::EnvironmentValue("P2P_STANDIN_FAIL");
  if (fail == "quiet") return kQuietResult;
  if (fail == "throw") throw std::runtime_error("p2p stand-in: asked to throw");
  if (!url) return 0;
  const std::string name = std::string(url).substr(std::string(url).rfind('/') + 1);
  return Deliver(platform::EnvironmentValue("P2P_STANDIN_SOURCE") + "/" + name, target, window, fail == "down");
}

LIBRARY_EXPORT int LtP2PStop(const char* text, int value) {
  Record(std::string("stop ") + (text ? text : "null") + " " + std::to_string(value));
  g_stop = true;
  return 1;
}

#ifndef P2P_STANDIN_WITHOUT_END
LIBRARY_EXPORT int LtP2PEnd() {
  Record("end");
  return 1;
}
#endif

}  // extern "C"
