#pragma once
// The command-line switches of a run, kept as option bits. They change while
// the updater runs (a second start hands its own over), so they live in the
// run's state, not in the read-only product profile.
#include <cstdint>
#include <string>

namespace update {

enum OptionFlag : uint32_t {
  kOptSilent = 0x01,       // "/silent"
  kOptDownload = 0x02,     // "/download"
  kOptP2P = 0x04,          // "/p2p"
  kOptFileMissing = 0x08,  // "/filemissing"
  kOptFromLauncher = 0x10, // "/fromlancher"
  kOptUpdateToV5 = 0x20,   // "/updatetov5"
  kOptNoExistV5 = 0x40,    // "/noexistv5"
  kOptManual = 0x80,       // "/manual"
};

struct OptionFlags {
  uint32_t bits = 0;

  // ORs `mask` in, or (set false) clears those of its bits that are set;
  // answers the bits afterwards.
  uint32_t Set(uint32_t mask, bool set);
  // ORs in the bit of every switch found in the (lower-cased) command line.
  void AddFromCommandLine(const std::string& lowerCommandLine);
  bool Has(uint32_t bit) const { return (bits & bit) != 0; }
};

}  // namespace update
