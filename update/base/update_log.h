#pragma once
// The updater's one log file, "Logs/update.txt" beside the program, and the
// debug trace. Every line is opened, appended and closed on its own, so any
// thread may log without a lock.
#include <string>
#include <string_view>

namespace update {

// Folder of the running program, always ending in '/'.
std::string GetAppDir();

// Path of the log file every caller writes to.
std::string UpdateLogPath();

// Appends `message` (system code page) to `path`; a relative path is taken
// beside the program. With `stamped` the line is "<time> <message>\n",
// otherwise the bare message. Silent on every failure; never creates folders.
void WriteUpdateLog(std::string path, std::string message, int stamped);

// The usual call: a literal of this program followed directly by a value,
// both UTF-8 (paths, names, numbers); the line is written in the system code
// page.
void Log(std::string_view literal, std::string_view value = {});
// The same for a value that is already in the system code page: texts of the
// server's answer, the manifest and the feedback report.
void LogAcp(std::string_view literal, std::string_view acpValue);

// printf-style line to the debug trace, prefixed "MM-DD hh:mm:ss\t\t".
void TraceDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace update
