#pragma once
// URLs and paths as the download routes take them.
#include <string>

namespace update {

// "\\\\" becomes "\\" everywhere: configuration text often carries escaped
// separators.
inline std::string CollapseDoubledBackslashes(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return out;
}

}  // namespace update
