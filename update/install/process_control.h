#pragma once
// Getting the suite's programs out of the way before its files are replaced:
// starting helper programs, finding and ending processes by path, the mutex
// handshakes with the suite and its feedback program, and the shut-down
// sequence that combines them. Nothing here fails its caller; every step logs
// and goes on.
#include <cstdint>
#include <string>

#include "platform/process.h"
#include "update/install/package_entries.h"

namespace update {

struct ProductProfile;
struct Edition;

inline constexpr std::uint32_t kWaitForever = platform::kInfinite;

// Runs `program` from its own folder with our user's rights; waitMs 0 does
// not wait, kWaitForever waits without limit. Failures are not reported.
void RunAsUser(const std::string& program, const std::string& arguments, std::uint32_t waitMs);
// The same for a program of the package, started from its checked file
// (never when it was not listed or was refused); false when it did not start.
bool RunAsUser(const PackageProgram& program, const std::string& arguments, std::uint32_t waitMs);

// 1 when a process of this machine runs from `fullPath` (ASCII case ignored).
int IsProcessRunning(const std::string& fullPath);

// Ends every process of this machine whose program is `programPath` itself
// (ASCII case ignored), except any whose file name contains "update.exe"
// (the updater's family) and this process, pausing `afterKillMs` after each.
// A program of that name elsewhere is left running. Answers 1.
int KillProcessesMatching(const std::string& programPath, std::uint32_t afterKillMs = 1000);

// How long the handshakes wait. The defaults are the ones the suite's
// programs are built for; tests shorten them.
struct ShutdownTimings {
  std::uint32_t feedbackHoldMs = 5000;   // the close-feedback mutex is held this long
  std::uint32_t closeSettleMs = 1000;    // before the first look at the suite
  std::uint32_t closePollMs = 500;
  std::uint32_t closeLimitMs = 30000;    // further waiting for the suite to go
  std::uint32_t afterKillMs = 1000;      // after each process ended by force
};

// The names of the suite's programs and mutexes, from the product profile.
struct SuiteNames {
  std::string installFolder;  // ends with '/'
  std::string mainExe, bridgeExe, launcherExe, deviceServiceExe, feedbackExe;
  std::string androidHelperExe, deviceNoticeExe;
  std::string suiteInstanceMutex, updateCloseMutex, feedbackCloseMutex;
};

SuiteNames SuiteNamesOf(const Edition& edition, const std::string& feedbackExe,
                        const std::string& installFolder);
SuiteNames SuiteNamesOf(const ProductProfile& profile, const std::string& installFolder);

class SuiteProcessControl {
 public:
  explicit SuiteProcessControl(SuiteNames names, ShutdownTimings timings = {});

  void SignalFeedbackClose() const;
  // 1 while the suite's instance mutex exists.
  int IsSuiteRunning() const;
  // Asks the suite to close and waits about 31 s for it to go.
  void CloseSuiteByMutex() const;
  void CloseDeviceService() const;
  // `failedFile`: the file an incremental copy could not replace ("" when
  // none); a program that holds it is ended first.
  void KillSuitePrograms(const std::string& failedFile) const;

  // SignalFeedbackClose, CloseSuiteByMutex, CloseDeviceService, KillSuitePrograms.
  void RunShutdownSequence(const std::string& failedFile) const;

  const SuiteNames& names() const { return names_; }

 private:
  SuiteNames names_;
  ShutdownTimings timings_;
};

}  // namespace update
