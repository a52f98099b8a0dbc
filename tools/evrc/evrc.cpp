// Stand-in for the maker's usage-statistics library: every event becomes one
// line "app=<number> version=<text> event=<number> time=<local time>" in the
// file named by LUMITRACK_EVRC_EVENTS, else "evrc_events.txt" in the temporary
// folder, "\n"-ended on every system. Built twice: the second build lacks
// EventCount, as an old library would.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "tools/library_export.h"
#include "update/check/statistics_library.h"

namespace {

struct Instance {
  int appNumber;
  std::string version;
};

[[maybe_unused]] std::mutex fileLock;

[[maybe_unused]] std::string EventsFile() {
  if (const char* path = std::getenv("LUMITRACK_EVRC_EVENTS"); path && *path) return path;
  return (std::filesystem::temp_directory_path() / "evrc_events.txt").string();
}

// Called under fileLock, which also guards localtime's shared result.
[[maybe_unused]] std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  return text;
}

}  // namespace

extern "C" {

LIBRARY_EXPORT EvrcInstance GetEvrcInstance(int appNumber, const char* appKey,
                                                                     const char* version) {
  if (!appKey || !*appKey) return nullptr;
  return new Instance{appNumber, version ? version : ""};
}

#ifndef EVRC_WITHOUT_EVENT_COUNT
LIBRARY_EXPORT void EventCount(EvrcInstance instance, int event) {
  if (!instance) return;
  const auto* self = static_cast<const Instance*>(instance);
  std::lock_guard<std::mutex> lock(fileLock);
  std::ofstream(EventsFile(), std::ios::app | std::ios::binary)
      << "app=" << self->appNumber << " version=" << self->version << " event=" << event
      << " time=" << LocalTimeText() << "\n";
}
#endif

LIBRARY_EXPORT void DestoryEvrc(EvrcInstance instance) {
  delete static_cast<Instance*>(instance);
}

}  // extern "C"
