#pragma once
// What each system answers itself when the machine root does not say.
#include <ctime>
#include <vector>

#include "platform/system_info.h"

namespace platform {

bool SystemOsVersion(OsVersion* out);
bool SystemAdapterAddresses(std::vector<HardwareAddress>* out);
// Thread-safe: each system has its own reentrant call.
std::tm LocalCalendarTime(std::time_t t);

}  // namespace platform
