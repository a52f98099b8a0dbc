#pragma once
// The parameter table of one request: "name=value&" text as browsers send it
// in a query or a form body, kept raw (no percent-decoding, no "+" to space).
#include <cstddef>
#include <map>
#include <string>

namespace webbridge {

class CHttpParamParser {
 public:
  CHttpParamParser() = default;
  virtual ~CHttpParamParser() = default;

  // Replaces the table with the pairs found in the first `length` bytes of
  // `text` (up to a NUL, if one comes first). Answers false when a name runs
  // into "&" before any "="; the pairs found before it stay in the table.
  bool Parse(const char* text, size_t length);

  // Byte-wise, case-sensitive names; a repeated name keeps its first value.
  std::map<std::string, std::string> params;
};

}  // namespace webbridge
