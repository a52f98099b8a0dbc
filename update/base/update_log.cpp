#include "update/base/update_log.h"

#include <cstdarg>
#include <cstdio>

#include "base/codepage.h"
#include "platform/debug_trace.h"
#include "platform/file_io.h"
#include "platform/module_path.h"
#include "platform/path_rules.h"
#include "platform/system_info.h"

namespace update {
namespace {


// The log file is written in text mode on the original platform: every
// line feed leaves as CR LF, also those inside a message.
std::string TextMode(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string GetAppDir() {
  // The program's folder does not move while it runs; asked once, not per log line.
  static const std::string dir = [] {
    std::string d = platform::ModuleDir();
    if (d.empty() || d.back() != '/') d += '/';
    return d;
  }();
  return dir;
}

std::string UpdateLogPath() { return GetAppDir() + "Logs/update.txt"; }

void WriteUpdateLog(std::string path, std::string message, int stamped) {
  try {
    // Without its folder the append fails: no log is made where none was set up.
    if (!platform::IsAbsolutePath(path)) path = GetAppDir() + path;

    std::string text;
    if (stamped) {
      platform::LocalTime t = platform::LocalTimeNow();
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                    t.minute, t.second);
      text = std::string(stamp) + " " + message + "\n";
    } else {
      text = std::move(message);
    }
    platform::AppendToFile(path, TextMode(text));
  } catch (...) {
    // A log line is never worth a failure of the caller.
  }
}

void Log(std::string_view literal, std::string_view value) {
  std::string utf8(literal);
  utf8.append(value);
  WriteUpdateLog(UpdateLogPath(), codepage::Utf8ToAcp(utf8), 1);
}

void LogAcp(std::string_view literal, std::string_view acpValue) {
  std::string message = codepage::Utf8ToAcp(literal);
  message.append(acpValue);
  WriteUpdateLog(UpdateLogPath(), std::move(message), 1);
}

void TraceDebug(const char* format, ...) {
  platform::LocalTime t = platform::LocalTimeNow();
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%02d-%02d %02d:%02d:%02d\t\t", t.month, t.day, t.hour, t.minute,
                t.second);
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  char line[2048];
  std::snprintf(line, sizeof line, "%s%s", prefix, message);
  platform::OutputDebugString(line);
}

}  // namespace update
