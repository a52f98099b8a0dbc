#include "update/install/entry_name.h"

#include <vector>

namespace update {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ".." and what Windows reads as "..": dots and trailing spaces only.
bool IsParentStep(std::string_view part) {
  std::size_t dots = 0;
  while (dots < part.size() && part[dots] == '.') ++dots;
  if (dots < 2) return false;
  for (std::size_t i = dots; i < part.size(); ++i) {
    if (part[i] != ' ' && part[i] != '.') return false;
  }
  return true;
}

}  // namespace

std::string SafeEntryName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return {};
  // The installer's own rule: drive, then leading separators, then everything
  // up to the last ".." step between separators.
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') name.remove_prefix(2);
  while (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
  for (;;) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
      if (IsSeparator(name[i]) && name[i + 1] == '.' && name[i + 2] == '.' && IsSeparator(name[i + 3])) last = i;
    }
    if (last == std::string_view::npos) break;
    name.remove_prefix(last + 4);
  }
  // That rule still lets a name start with "../" or end in "/..": so every
  // ".." step left goes with what precedes it, and empty and "." steps go.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (IsParentStep(part)) {
      parts.clear();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace update
