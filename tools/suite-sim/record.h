#pragma once
// The record that every suite-sim program appends to, so tests and the demo
// can see what the suite's programs were given and did.
//
// File: $SUITE_SIM_RECORD when set, else <machine root>/suite-sim/record.jsonl
// (the state root on a real desktop). One JSON object per line; every line has
//   "time" (UTC, ISO 8601 with milliseconds), "epochMs", "pid", "program"
//   (the file name the binary runs under), "role", "edition" ("" for shared
//   programs) and "event".
// The "start" line adds "argv" (the arguments as received, without the
// program path), "cwd" and "path" (the executable). Other events:
//   "received 1364" (+ "wParam", "lParam"), "posted 1399",
//   "updater window not found", "closing: update-close mutex",
//   "closing: close-feedback mutex", "closing: quit request",
//   "closing: run time over", "ignoring: update-close mutex" (and the other
//   close signals), "already running", "asked service to quit",
//   "service did not quit", "installed" (+ "dir"), "exit" (+ "exitCode").
// A program that is killed writes no "exit" line. Text is written byte for
// byte as the program received it (the system code page), with JSON escapes
// only for quotes, backslashes and control characters.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace suite_sim {

std::string RecordPath();

// One event of the current program. Holds the fields common to all lines.
class Recorder {
 public:
  Recorder(std::string program, std::string role, std::string edition);

  void Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& path);
  // `extra` holds further string fields; `numbers` integer ones.
  void Event(std::string_view event, const std::map<std::string, std::string>& extra = {},
             const std::map<std::string, std::int64_t>& numbers = {});

 private:
  void Append(const std::string& fields);
  std::string program_, role_, edition_;
};

// A line read back. Strings and numbers are kept as text in `fields`.
struct RecordLine {
  std::map<std::string, std::string> fields;
  std::vector<std::string> argv;

  std::string Get(const std::string& key) const;
  std::int64_t Number(const std::string& key) const;  // 0 when missing
};

// False for a line that is not one object of string, integer and
// string-array values.
bool ParseRecordLine(std::string_view text, RecordLine* out);
// Every well-formed line of the file, in order; missing file = none.
std::vector<RecordLine> ReadRecord(const std::string& path);

}  // namespace suite_sim
