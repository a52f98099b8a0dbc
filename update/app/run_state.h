#pragma once
// What changes while the updater runs: the option switches (a second start
// hands its own over) and the suite's main window. Owned by the main dialog
// and changed only on its thread.
#include <cstdint>

#include "update/config/option_flags.h"

namespace update {

struct RunState {
  OptionFlags options;
  std::uint64_t suiteMainWindow = 0;  // the "/mainwnd" value a start handed over
};

}  // namespace update
