#pragma once
// What changes while the updater runs: the option switches (a second start
// hands its own over; the update check may add "/updatetov5") and the suite's
// main window. Owned by the main dialog. The flags are one atomic word, so
// the flow worker reads them while the dialog's thread changes them.
#include <atomic>
#include <cstdint>

#include "update/profile/option_flags.h"

namespace update {

class RunState {
 public:
  explicit RunState(OptionFlags options = {}) : optionBits_(options.bits) {}

  OptionFlags options() const { return OptionFlags{optionBits_.load()}; }
  bool Has(std::uint32_t bit) const { return (optionBits_.load() & bit) != 0; }
  void SetOptions(std::uint32_t bits) { optionBits_.store(bits); }
  void AddOptions(std::uint32_t bits) { optionBits_.fetch_or(bits); }
  void ClearOptions(std::uint32_t bits) { optionBits_.fetch_and(~bits); }

  // The "/mainwnd" value a start handed over; the dialog's thread only.
  std::uint64_t suiteMainWindow = 0;

 private:
  std::atomic<std::uint32_t> optionBits_;
};

}  // namespace update
