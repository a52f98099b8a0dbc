#pragma once
// Windows private-profile (INI) files: reads and writes with the semantics
// callers of the Windows functions rely on. Files hold bytes in the system
// code page; CR LF and LF line ends are both read, and writes keep the file's
// style (CR LF for a new file).
//
// Writes replace the file atomically while holding the folder's lock, so
// cooperating processes writing the same file lose no update. A write fails
// (false) when the folder is missing, the file exists but cannot be read, or
// a name or value would not survive as one line.
#include <string>
#include <string_view>
#include <vector>

namespace ini {

// The value of section/key as a buffer of bufferSize bytes would hold it: at
// most bufferSize - 1 bytes, never ending inside a multi-byte character. A
// value in matching quotes ('…' or "…") is unquoted. A missing file, section
// or key gives defaultValue without its trailing spaces.
std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view defaultValue, size_t bufferSize);

// The leading number of the value: optional sign, decimal or "0x" hex,
// saturated to the int range. defaultValue when the key is missing or empty,
// 0 when the value does not start with a number.
int GetInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue);

bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value);

// Replaces the whole section with the given "key=value" lines.
bool WriteSection(const std::string& path, std::string_view section, const std::vector<std::string>& lines);

}  // namespace ini
