#include "webbridge/server/http_params.h"

#include <cstring>
#include <string_view>

namespace webbridge {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool CHttpParamParser::Parse(const char* text, size_t length) {
  params.clear();
  std::string work;
  if (text != nullptr) {
    const void* nul = std::memchr(text, '\0', length);
    if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
    work.assign(text, length);
  }
  // A closing "&" lets the last pair end like every other one.
  if (work.empty() || work.back() != '&') work.push_back('&');

  size_t at = 0;
  while (at < work.size()) {
    // Names start with a letter: anything else, up to the next letter, is
    // skipped (so "_=123" is dropped whole).
    if (!IsAsciiLetter(work[at])) {
      ++at;
      continue;
    }
    size_t equals = work.find('=', at);
    size_t amp = work.find('&', at);
    if (equals == std::string::npos || amp == std::string::npos) return true;
    if (amp < equals) return false;
    params.emplace(work.substr(at, equals - at), work.substr(equals + 1, amp - equals - 1));
    at = amp + 1;
  }
  return true;
}

}  // namespace webbridge
