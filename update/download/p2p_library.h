#pragma once
// The peer-to-peer download library ("p2pdll.dll"), which is not ours: loaded
// at run time from its checked file, at most once per run, and called only
// through guards, so that a missing library, a missing entry point or a call
// that throws turns into a plain 0.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/message_window.h"

namespace platform {
class DynamicLibrary;
class PositionalFile;
}

namespace update {

class P2PLibrary {
 public:
  // The one library of the process.
  static P2PLibrary& Instance();

  P2PLibrary();
  ~P2PLibrary();
  P2PLibrary(const P2PLibrary&) = delete;
  P2PLibrary& operator=(const P2PLibrary&) = delete;

  // Loads the library at `path` from its file, opened (ReadOnlyPinned) and
  // checked by the caller, so the bytes checked are the bytes loaded, and
  // binds LtP2PInit, LtP2PDown, LtP2PStop and LtP2PEnd. True when already
  // loaded; false, with nothing bound, when the file does not load or lacks
  // one of the four.
  bool Load(const platform::PositionalFile& file, const std::string& path);
  bool loaded() const { return loaded_.load(std::memory_order_acquire); }

  // Every call below answers 0 without calling when the library was not
  // loaded in this run, and 0 when the call throws; `threw` (if given) tells
  // the two apart from a plain 0 of the library.

  // LtP2PInit(tracker host, port, download folder): non-zero means ready.
  int Init(const char* trackerHost, int port, const wchar_t* downloadFolder, bool* threw = nullptr);
  // LtP2PDown(url, path, 0, -1, window, 0, 500, 5000): 1 when the file is there.
  int Down(const char* url, const wchar_t* path, platform::WindowHandle progressWindow, bool* threw = nullptr);
  // LtP2PStop(null, 0): ends the running transfers.
  int Stop();
  // LtP2PEnd(): shuts the library down.
  int End();

 private:
  using InitFn = int(const char*, int, const wchar_t*);
  using DownFn = int(const char*, const wchar_t*, int, int, platform::WindowHandle, int, int, int);
  using StopFn = int(const char*, int);
  using EndFn = int();

  std::mutex loadMutex_;
  std::unique_ptr<platform::DynamicLibrary> library_;
  InitFn* init_ = nullptr;
  DownFn* down_ = nullptr;
  StopFn* stop_ = nullptr;
  EndFn* end_ = nullptr;
  std::atomic<bool> loaded_{false};
};

}  // namespace update
