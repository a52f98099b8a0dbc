#pragma once
// Parser for the one request a browser sends per connection to the bridge:
// the request path, its parameters and the host it names, nothing more. It reads the caller's
// buffer in place, never past the given length, and leaves it as it was.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "webbridge/server/http_params.h"

namespace webbridge {

// What a parsed message begins with.
enum class HttpMethod { kNotParsed, kGet, kPost, kResponse };

class CHttpParser {
 public:
  static constexpr int kRequestLineSize = 4096;

  // Parses at once when `buffer` is non-null and `length` positive. A message
  // that is not HTTP, incomplete or malformed leaves empty results.
  CHttpParser(char* buffer, int length);
  virtual ~CHttpParser() = default;

  // path and query point into requestLine: a copy would point into the original.
  CHttpParser(const CHttpParser&) = delete;
  CHttpParser& operator=(const CHttpParser&) = delete;

  std::string GetParam(const std::string& name) const;
  std::string GetPath() const;

  // -1 when `buffer` is not an HTTP message (or declares an impossible body),
  // 0 while it is incomplete, else the length of headers plus body. Only the
  // first `length` bytes are read; no terminator is needed.
  static int CheckComplete(const char* buffer, int length, uint32_t* contentLength,
                           int* headerLength);

  // -1 on a malformed message, 0 when incomplete, else CheckComplete's length.
  // The bytes of `buffer` are cut temporarily and restored before it returns.
  int ParseRequest(char* buffer, int length);

  std::map<std::string, std::string> headers;  // first occurrence wins
  // The value of every Host line of the headers, blanks trimmed, whatever the
  // case or spacing of its name and wherever `headers` stopped reading.
  std::vector<std::string> hosts;
  char requestLine[kRequestLineSize] = {};
  const char* body = nullptr;  // into the caller's buffer
  uint32_t contentLength = 0;
  HttpMethod method = HttpMethod::kNotParsed;
  char* path = nullptr;   // into requestLine
  char* query = nullptr;  // into requestLine
  CHttpParamParser params;

 private:
  void Reset();
  bool ParseHeaders(char* buffer, int length, int headerLength);
  void CollectHosts(std::string_view headerLines);
  bool ParseRequestLine();
};

}  // namespace webbridge
