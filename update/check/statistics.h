#pragma once
// Usage statistics: numbered events of the update flow handed to the maker's
// statistics library, loaded from the updater folder. Without the library, or
// without its event function, events are dropped.
#include <memory>
#include <string>

#include "platform/dynamic_library.h"
#include "update/check/statistics_library.h"

namespace update {

inline constexpr int kStatisticsAppNumber = 109739;
inline constexpr char kStatisticsAppKey[] = "3b7e0c85a4d25f86e1c07b3a6d4f2e6815c0a7b3d2e2f4a6";

class StatisticsClient {
 public:
  // Loads folder + "EVRC.dll" and opens an instance for the suite version
  // read from `launcherPath`.
  StatisticsClient(const std::string& folder, const std::string& launcherPath);
  ~StatisticsClient();
  StatisticsClient(const StatisticsClient&) = delete;
  StatisticsClient& operator=(const StatisticsClient&) = delete;

  // True when the event was handed to the library.
  bool CountEvent(int event);

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
  EventCountFn* eventCount_ = nullptr;
  DestoryEvrcFn* destroy_ = nullptr;
  EvrcInstance instance_ = nullptr;
};

// The points of the update flow.
enum StatisticsPoint : int {
  kPointShown = 440007,
  kPointUpdateNow = 440008,
  kPointLater = 440009,
  kPointClose = 440010,
  kPointInstalled = 440011,
  kPointUpdateFailed = 440012,
  kPointDownloadFailed = 440013,
  kPointInstallFailed = 440014,
};

// Sends a point of the update flow; when the library took it, logs its text
// followed by two blanks and the number.
void CountStatisticsPoint(int point);

// The process-wide client, bound on first use to the updater folder's library.
StatisticsClient& GetStatisticsClient();
bool CountEvent(int event);

}  // namespace update
