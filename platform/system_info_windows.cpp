// What the running Windows system answers itself (see system_info.h).
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "platform/system_info_system.h"
#include "platform/windows_text.h"

extern "C" NTSTATUS NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW);

namespace platform {

bool SystemOsVersion(OsVersion* out) {
  // The real version: GetVersionEx answers what the program's manifest allows.
  RTL_OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // RtlGetVersion answers zero, STATUS_SUCCESS, when it fills the struct.
  if (RtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&info)) != 0) return false;
  out->major = static_cast<int>(info.dwMajorVersion);
  out->minor = static_cast<int>(info.dwMinorVersion);
  out->servicePack = windows::WideToUtf8(info.szCSDVersion);
  return true;
}

bool SystemAdapterAddresses(std::vector<HardwareAddress>* out) {
  // Starts at 16 KiB. On overflow the call writes the size it needs into size, and the next
  // attempt resizes the buffer to it.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the two calls: ask again while it does.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_UNSPEC,
                                  GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // ERROR_NO_DATA means there are no adapters, which counts as success with nothing added.
  if (result == ERROR_NO_DATA) return true;
  // Four overflows in a row also end here as a failure.
  if (result != NO_ERROR) return false;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    // Loopback adapters and those without a six-byte address are skipped, and out is appended to
    // without being cleared.
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->PhysicalAddressLength != 6) continue;
    HardwareAddress address;
    std::copy(a->PhysicalAddress, a->PhysicalAddress + 6, address.begin());
    out->push_back(address);
  }
  return true;
}

std::vector<std::string> ProcessArguments() {
  std::vector<std::string> args;
  int count = 0;
  // CommandLineToArgvW splits the line with the system's quoting rules into one block that
  // LocalFree releases. On failure no arguments are returned.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 0; i < count; ++i) args.push_back(windows::WideToUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::tm LocalCalendarTime(std::time_t t) {
  std::tm tm{};
  // localtime_s writes into tm rather than shared storage.
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace platform
