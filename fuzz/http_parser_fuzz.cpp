// libFuzzer target for the bridge's request parser: any bytes a local peer may
// send. The input gets a buffer of exactly its size, with no terminator, so
// the address sanitizer sees any read past the received length.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "webbridge/server/http_params.h"
#include "webbridge/server/http_parser.h"

using webbridge::CHttpParamParser;
using webbridge::CHttpParser;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  int length = static_cast<int>(size);
  std::unique_ptr<char[]> buffer(new char[size]);
  if (size != 0) std::memcpy(buffer.get(), data, size);

  uint32_t contentLength = 0;
  int headerLength = 0;
  int complete = CHttpParser::CheckComplete(buffer.get(), length, &contentLength, &headerLength);
  Require(complete >= -1 && complete <= length);
  if (complete > 0) {
    Require(headerLength > 0 && headerLength <= complete);
    Require(static_cast<int64_t>(headerLength) + contentLength == complete);
  }

  CHttpParser parser(buffer.get(), length);
  Require(size == 0 || std::memcmp(buffer.get(), data, size) == 0);
  if (complete <= 0) {
    Require(parser.path == nullptr && parser.params.params.empty());
  }
  int parsed = parser.ParseRequest(buffer.get(), length);
  Require(parsed == complete || (complete > 0 && parsed == -1));
  Require(size == 0 || std::memcmp(buffer.get(), data, size) == 0);
  if (parser.path != nullptr) {
    Require(parser.path >= parser.requestLine &&
            parser.path < parser.requestLine + CHttpParser::kRequestLineSize);
    Require(parser.GetPath().find('?') == std::string::npos);
  }

  // The scanner alone, on the raw bytes: every name is a letter followed by
  // anything but the separators.
  CHttpParamParser table;
  table.Parse(buffer.get(), size);
  for (const auto& [name, value] : table.params) {
    Require(!name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) != 0);
    Require(name.find_first_of("=&") == std::string::npos);
    Require(value.find('&') == std::string::npos);
  }
  return 0;
}
