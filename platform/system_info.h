#pragma once
// Facts about the running system that the updater reports to its server.
//
// On Linux the Windows version does not exist: it is answered only when the
// machine root's machine.ini gives it ([System] WindowsVersion=6.1,
// ServicePack=Service Pack 1); otherwise the query fails, as a failed
// GetVersionEx would. Network adapters come from the kernel (getifaddrs,
// AF_PACKET hardware addresses of every interface except loopback), unless
// machine.ini lists them ([Network] Adapters=00-11-22-33-44-55,...).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct OsVersion {
  int major = 0;
  int minor = 0;
  std::string servicePack;
};

// False when the version is not known (see above).
bool QueryOsVersion(OsVersion* out);

using HardwareAddress = std::array<uint8_t, 6>;

// The adapters' addresses in interface order; false when the system could
// not be asked (then `out` is empty).
bool ListAdapterAddresses(std::vector<HardwareAddress>* out);

// The process's own arguments, program path first (join them with
// JoinCommandLine for the Windows form of the command line).
std::vector<std::string> ProcessArguments();

// Local calendar time <-> seconds since the epoch (mktime rules: fields out of
// range are normalised); -1 when the time cannot be represented.
int64_t LocalTimeToEpoch(int year, int month, int day, int hour, int minute, int second);
int64_t NowEpoch();

// The broken-down local time of now.
struct LocalTime {
  int year, month, day, hour, minute, second;  // month 1..12
};
LocalTime LocalTimeNow();

}  // namespace platform
