#include "update/download/p2p_library.h"

#include "platform/dynamic_library.h"

namespace update {

P2PLibrary& P2PLibrary::Instance() {
  // Never destroyed: the exit thread may still be inside the library when the
  // process ends.
  static auto* library = new P2PLibrary;
  return *library;
}

P2PLibrary::P2PLibrary() = default;
P2PLibrary::~P2PLibrary() = default;

bool P2PLibrary::Load(const std::string& path) {
  std::lock_guard<std::mutex> lock(loadMutex_);
  if (loaded()) return true;
  auto library = platform::DynamicLibrary::Load(path);
  if (!library) return false;
  // All four must be there, in this order, or the library counts as absent.
  for (const char* name : {"LtP2PInit", "LtP2PDown", "LtP2PStop", "LtP2PEnd"}) {
    if (!library->Symbol(name)) return false;
  }
  stop_ = library->Function<StopFn>("LtP2PStop");
  end_ = library->Function<EndFn>("LtP2PEnd");
  library_ = std::move(library);
  loaded_.store(true, std::memory_order_release);
  return true;
}

int P2PLibrary::Stop() {
  if (!loaded()) return 0;
  try {
    return stop_(nullptr, 0);
  } catch (...) {
    return 0;
  }
}

int P2PLibrary::End() {
  if (!loaded()) return 0;
  try {
    return end_();
  } catch (...) {
    return 0;
  }
}

}  // namespace update
