#pragma once
// The old file the delta patch fuzzer applies patches to, and its starting
// patches are made against: structured, so copies and inserts both occur.
#include <cstdint>
#include <string>

namespace fuzz {

inline constexpr std::size_t kPatchFuzzOldSize = 1 << 16;

inline std::string PatchFuzzOld() {
  std::string out;
  std::uint32_t state = 26;
  while (out.size() < kPatchFuzzOldSize) {
    state = state * 1664525u + 1013904223u;
    const std::uint32_t word = state >> 8;
    out += "\x48\x8b\x05";
    out.append(reinterpret_cast<const char*>(&word), 3);
    out += std::string(state % 9, static_cast<char>(state % 4));
  }
  out.resize(kPatchFuzzOldSize);
  return out;
}

}  // namespace fuzz
