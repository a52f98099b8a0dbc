#include "update/profile/option_flags.h"

namespace update {
namespace {

struct OptionSwitch {
  const char* text;
  uint32_t bit;
};
constexpr OptionSwitch kOptionSwitches[] = {
    {"/silent", kOptSilent},           {"/download", kOptDownload},   {"/p2p", kOptP2P},
    {"/filemissing", kOptFileMissing}, {"/fromlancher", kOptFromLauncher},
    {"/updatetov5", kOptUpdateToV5},   {"/noexistv5", kOptNoExistV5}, {"/manual", kOptManual},
};

}  // namespace

uint32_t OptionFlags::Set(uint32_t mask, bool set) {
  if (set) {
    bits |= mask;
  } else {
    // Clearing takes out only the bits that are set: subtracting a mask that
    // is partly clear would wrap around and set unrelated bits.
    bits &= ~mask;
  }
  return bits;
}

void OptionFlags::AddFromCommandLine(const std::string& lowerCommandLine) {
  for (const OptionSwitch& s : kOptionSwitches) {
    if (lowerCommandLine.find(s.text) != std::string::npos) bits |= s.bit;
  }
}

}  // namespace update
