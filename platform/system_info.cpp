/*
 * Answers system facts from the machine root's machine.ini when it has them, and from each
 * system's own calls otherwise. The version and adapter queries look up sections and keys in upper
 * case, then fall back to SystemOsVersion and SystemAdapterAddresses. The time helpers wrap the C
 * time functions with local-time rules.
 */
#include "platform/system_info.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/machine_root.h"
#include "platform/system_info_system.h"

namespace platform {
namespace {

std::string MachineValue(const char* section, const char* key) {
  // Reads the file again on each call. An absent section or key gives an empty string.
  MachineIni ini = ReadMachineIni("machine.ini");
  auto s = ini.find(section);
  if (s == ini.end()) return {};
  auto k = s->second.find(key);
  return k == s->second.end() ? std::string() : k->second;
}

// "00-11-22-33-44-55" or "001122334455"; false on anything else.
bool ParseHardwareAddress(const std::string& text, HardwareAddress* out) {
  std::string hex;
  for (char c : text) {
    if (c == '-' || c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    hex += c;
  }
  if (hex.size() != 12) return false;
  // Example: "00-11-22-33-44-55" strips to "001122334455", and byte 1 is "11", or 0x11.
  for (size_t i = 0; i < 6; ++i) (*out)[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return true;
}

}  // namespace

bool QueryOsVersion(OsVersion* out) {
  std::string text = MachineValue("SYSTEM", "WINDOWSVERSION");
  int major = 0, minor = 0;
  // An empty or malformed version such as "6" falls back to the system's own answer.
  if (std::sscanf(text.c_str(), "%d.%d", &major, &minor) != 2) return SystemOsVersion(out);
  out->major = major;
  out->minor = minor;
  out->servicePack = MachineValue("SYSTEM", "SERVICEPACK");
  return true;
}

bool ListAdapterAddresses(std::vector<HardwareAddress>* out) {
  out->clear();
  // With no machine root the ini is not consulted for adapters.
  if (!MachineRoot().empty()) {
    MachineIni ini = ReadMachineIni("machine.ini");
    auto s = ini.find("NETWORK");
    if (s != ini.end() && s->second.count("ADAPTERS")) {
      std::string list = s->second["ADAPTERS"];
      size_t start = 0;
      // Example: "00-11-22-33-44-55,bad" keeps one address. Entries that do not parse are skipped
      // without failing the call.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        HardwareAddress address;
        if (ParseHardwareAddress(item, &address)) out->push_back(address);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      // An Adapters entry answers true even when none of its items parse.
      return true;
    }
  }
  return SystemAdapterAddresses(out);
}

int64_t LocalTimeToEpoch(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

int64_t NowEpoch() { return static_cast<int64_t>(std::time(nullptr)); }

LocalTime LocalTimeNow() {
  const std::tm tm = LocalCalendarTime(std::time(nullptr));
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace platform
