/*
 * Reads one program's settings from the suite-sim control INI file. ControlPath picks the file and
 * ReadControl reads each key from the program's own section. OptionalInt tells an absent key from
 * one that is set, and SplitList turns the '|'-separated file list into names.
 */
#include "tools/suite-sim/control.h"

#include "base/ini.h"
#include "common/text/ascii.h"
#include "platform/machine_root.h"

namespace suite_sim {

namespace {

constexpr size_t kValueBuffer = 4096;
// A default that no real setting is expected to hold, so getting it back means the key is absent.
constexpr char kUnset[] = "\x01unset";

std::optional<int> OptionalInt(const std::string& file, const std::string& section, const char* key) {
  // An absent key yields nullopt rather than 0, so "RunMs=0" and no RunMs at all stay distinct.
  if (ini::GetString(file, section, key, kUnset, kValueBuffer) == kUnset) return std::nullopt;
  return ini::GetInt(file, section, key, 0);
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  // The "<=" lets the item after the last '|' be read. Empty or blank items are dropped, so "a|
  // |b|" gives "a" and "b", and "" gives none.
  while (start <= text.size()) {
    size_t end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    std::string item(str::Trim(std::string_view(text).substr(start, end - start)));
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

}  // namespace

std::string ControlPath() {
  const std::string& root = platform::MachineRoot();
  return (root.empty() ? platform::StateRoot() : root) + "/suite-sim/control.ini";
}

Control ReadControl(const std::string& programName) {
  const std::string file = ControlPath();
  Control c;
  c.exitCode = ini::GetInt(file, programName, "ExitCode", 0);
  c.runMs = OptionalInt(file, programName, "RunMs");
  c.ignoreCloseMutex = ini::GetInt(file, programName, "IgnoreCloseMutex", 0) != 0;
  c.post1399AfterMs = OptionalInt(file, programName, "Post1399AfterMs");
  c.resident = ini::GetInt(file, programName, "Resident", 0) != 0;
  c.writeFiles = SplitList(ini::GetString(file, programName, "WriteFiles", "", kValueBuffer));
  c.installEdition = ini::GetString(file, programName, "InstallEdition", "", kValueBuffer);
  c.installVersion = ini::GetString(file, programName, "InstallVersion", "", kValueBuffer);
  return c;
}

}  // namespace suite_sim
