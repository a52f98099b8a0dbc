#pragma once
// A hash for system object names too long to use whole.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// FNV-1a: stable across processes and builds, unlike std::hash.
inline std::uint64_t Fnv1a64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The short stand-in for a name too long to use: '#' and 16 hex digits.
inline std::string HashedName(std::string_view name) {
  char hex[20];
  std::snprintf(hex, sizeof hex, "#%016llx", static_cast<unsigned long long>(Fnv1a64(name)));
  return hex;
}

}  // namespace platform
