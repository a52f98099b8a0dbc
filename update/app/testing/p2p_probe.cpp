// A stand-in for the peer-to-peer library: each call appends its name and
// arguments to the file named by P2P_PROBE_RECORD. With P2P_PROBE_THROW set,
// LtP2PStop throws, as a faulty library might.
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

void Record(const std::string& line) {
  if (const char* file = std::getenv("P2P_PROBE_RECORD")) {
    std::ofstream(file, std::ios::app | std::ios::binary) << line << "\n";
  }
}

}  // namespace

extern "C" {

int LtP2PInit(const char*, int, const wchar_t*) {
  Record("init");
  return 1;
}

int LtP2PDown(const char*, const wchar_t*, int, int, void*, int, int, int) {
  Record("down");
  return 0;
}

int LtP2PStop(const char* text, int value) {
  Record(std::string("stop ") + (text ? text : "null") + " " + std::to_string(value));
  if (std::getenv("P2P_PROBE_THROW")) throw std::runtime_error("probe failure");
  return 1;
}

#ifndef P2P_PROBE_WITHOUT_END
int LtP2PEnd() {
  Record("end");
  return 1;
}
#endif

}  // extern "C"
