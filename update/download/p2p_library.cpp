#include "update/download/p2p_library.h"

#include "platform/dynamic_library.h"

namespace update {
namespace {

// The download arguments whose meaning belongs to the library.
constexpr int kDownArg3 = 0, kDownArg4 = -1, kDownArg6 = 0, kDownArg7 = 500, kDownArg8 = 5000;

// Calls into the library; what it throws never reaches the updater.
template <class Call>
int Guarded(bool loaded, bool* threw, Call call) {
  if (threw) *threw = false;
  if (!loaded) return 0;
  try {
    return call();
  } catch (...) {
    if (threw) *threw = true;
    return 0;
  }
}

}  // namespace

P2PLibrary& P2PLibrary::Instance() {
  // Never destroyed: the exit thread may still be inside the library when the
  // process ends.
  static auto* library = new P2PLibrary;
  return *library;
}

P2PLibrary::P2PLibrary() = default;
P2PLibrary::~P2PLibrary() = default;

bool P2PLibrary::Load(const platform::PositionalFile& file, const std::string& path) {
  std::lock_guard<std::mutex> lock(loadMutex_);
  if (loaded()) return true;
  auto library = platform::DynamicLibrary::Load(file, path);
  if (!library) return false;
  // All four must be there, in this order, or the library counts as absent.
  for (const char* name : {"LtP2PInit", "LtP2PDown", "LtP2PStop", "LtP2PEnd"}) {
    if (!library->Symbol(name)) return false;
  }
  init_ = library->Function<InitFn>("LtP2PInit");
  down_ = library->Function<DownFn>("LtP2PDown");
  stop_ = library->Function<StopFn>("LtP2PStop");
  end_ = library->Function<EndFn>("LtP2PEnd");
  library_ = std::move(library);
  loaded_.store(true, std::memory_order_release);
  return true;
}

int P2PLibrary::Init(const char* trackerHost, int port, const wchar_t* downloadFolder, bool* threw) {
  return Guarded(loaded(), threw, [&] { return init_(trackerHost, port, downloadFolder); });
}

int P2PLibrary::Down(const char* url, const wchar_t* path, platform::WindowHandle progressWindow, bool* threw) {
  return Guarded(loaded(), threw, [&] {
    return down_(url, path, kDownArg3, kDownArg4, progressWindow, kDownArg6, kDownArg7, kDownArg8);
  });
}

int P2PLibrary::Stop() {
  return Guarded(loaded(), nullptr, [&] { return stop_(nullptr, 0); });
}

int P2PLibrary::End() {
  return Guarded(loaded(), nullptr, [&] { return end_(); });
}

}  // namespace update
