// What the running Linux system answers itself (see system_info.h).
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/system_info_system.h"

namespace platform {

// No Windows version to report here.
bool SystemOsVersion(OsVersion*) { return false; }

// Walks getifaddrs' list, keeping link-layer entries with six-byte addresses and skipping
// loopback. Appends to out without clearing it.
bool SystemAdapterAddresses(std::vector<HardwareAddress>* out) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    HardwareAddress address;
    std::copy(ll->sll_addr, ll->sll_addr + 6, address.begin());
    out->push_back(address);
  }
  ::freeifaddrs(list);
  return true;
}

// /proc/self/cmdline holds each argument ended by a NUL. An unreadable or empty file yields no
// arguments.
std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // An empty argument still yields an entry, since each NUL ends one.
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::tm LocalCalendarTime(std::time_t t) {
  std::tm tm{};
  // localtime_r fills the caller's struct rather than shared static storage.
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace platform
