/*
 * Reads and writes INI values by loading the whole file and handing it to the text helpers. The
 * helpers are given AcpToWide to treat names as system-code-page text. Reads take no lock. Writes
 * first refuse names and values that would not read back as one line, then call Rewrite, which
 * holds the folder lock across read, edit and atomic replace.
 */
#include "base/ini.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>

#include "base/codepage.h"
#include "common/text/ini_text.h"
#include "platform/file_io.h"

namespace ini {
namespace {

// Quotes are stripped only when both ends carry the same quote character, so "\"half'" stays as it
// is; a single character is never unquoted.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A key that would be read back as something else is refused.
bool IsWritableKey(std::string_view key) {
  size_t first = key.find_first_not_of(" \t");
  return first != std::string_view::npos && key[first] != ';' && key[first] != '[' &&
         key.find('=') == std::string_view::npos && !HasLineBreak(key);
}

// Read-modify-write under the folder lock.
bool Rewrite(const std::string& path, const std::function<std::string(std::string_view)>& change) {
  platform::FolderLock lock(path);
  if (!lock.locked()) return false;
  std::string content;
  if (!platform::ReadWholeFile(path, &content)) {
    // Only a missing file starts empty; an unreadable one is left alone.
    if (platform::FileExists(path)) return false;
    // The new file is built from empty text whatever the failed read left in content.
    content.clear();
  }
  return platform::WriteFileAtomically(path, change(content));
}

}  // namespace

std::string GetString(const std::string& path, std::string_view section, std::string_view key,
                      std::string_view defaultValue, size_t bufferSize) {
  // A zero-size buffer has no room even for the terminator; returning here also keeps bufferSize -
  // 1 below from wrapping.
  if (bufferSize == 0) return {};
  std::string content;
  std::string_view value;
  std::optional<std::string_view> found;
  // A missing or unreadable file leaves found empty, so the default is used.
  if (platform::ReadWholeFile(path, &content)) found = text::FindValue(content, section, key, codepage::AcpToWide);
  if (found) {
    value = Unquote(*found);
  } else {
    value = defaultValue;
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  }
  // Keeps at most bufferSize - 1 bytes on a character boundary: two double-byte characters with
  // bufferSize 4 allow 3 bytes and keep 2.
  return std::string(value.substr(0, codepage::WholeCharPrefix(value, bufferSize - 1)));
}

int GetInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue) {
  std::string content;
  if (!platform::ReadWholeFile(path, &content)) return defaultValue;
  auto found = text::FindValue(content, section, key, codepage::AcpToWide);
  if (!found) return defaultValue;
  std::string_view value = Unquote(*found);
  // An empty value gives the default, but a lone "-" is not empty and parses to 0.
  if (value.empty()) return defaultValue;

  bool negative = false;
  if (value.front() == '+' || value.front() == '-') {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  unsigned base = 10;
  // The length check needs a digit after the prefix: "0x" alone stays decimal, reads '0', stops at
  // 'x' and gives 0.
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    value.remove_prefix(2);
  }
  long long magnitude = 0;
  // For a negative value the limit is one more than INT_MAX, so INT_MIN can be reached.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (char c : value) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else break;
    // Clamping after every digit keeps magnitude within the limit, so the next multiply by at most
    // 16 cannot overflow long long.
    magnitude = std::min(limit, magnitude * base + digit);
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                 std::string_view value) {
  // Refused before any lock or file access, so the file is left as it was.
  if (HasLineBreak(section) || !IsWritableKey(key) || HasLineBreak(value)) return false;
  return Rewrite(path, [&](std::string_view content) {
    return text::SetKey(content, section, key, value, codepage::AcpToWide);
  });
}

bool WriteSection(const std::string& path, std::string_view section, const std::vector<std::string>& lines) {
  if (HasLineBreak(section)) return false;
  for (const auto& line : lines) {
    if (HasLineBreak(line)) return false;
  }
  return Rewrite(path, [&](std::string_view content) {
    return text::ReplaceSection(content, section, lines, codepage::AcpToWide);
  });
}

}  // namespace ini
