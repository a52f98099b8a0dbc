#include "webbridge/server/http_parser.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "common/text/ascii.h"
#include "webbridge/server/temp_zero.h"

namespace webbridge {
namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kHeaderSeparator = ": ";
constexpr std::string_view kContentLengthHeader = "Content-Length: ";
constexpr std::string_view kHostHeader = "host";
constexpr char kProtocolMark[] = " HTTP";
// Only this many characters of the Content-Length value are read.
constexpr size_t kContentLengthDigits = 29;
// The shortest request line that can hold a method, a target and " HTTP".
constexpr size_t kMinRequestLine = 10;

struct MethodPrefix {
  std::string_view text;
  HttpMethod method;
  bool bodyExpected;
};
// Tried in this order; the target starts right after the prefix.
constexpr MethodPrefix kMethods[] = {
    {"GET ", HttpMethod::kGet, false},
    {"POST ", HttpMethod::kPost, true},
    {"HTTP/", HttpMethod::kResponse, true},
};

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the value as the C library's atoi would (blanks, sign, leading
// digits), but answers false for a negative value or one that does not fit,
// where atoi would wrap or be undefined.
bool ReadContentLength(std::string_view text, int64_t limit, int64_t* value) {
  text = text.substr(0, kContentLengthDigits);
  size_t at = 0;
  while (at < text.size() && IsCSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t result = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    result = result * 10 + (text[at] - '0');
    if (result > limit) return false;
  }
  if (negative && result != 0) return false;
  *value = result;
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

char* Find(char* from, const char* end, std::string_view what) {
  std::string_view hay(from, static_cast<size_t>(end - from));
  size_t at = hay.find(what);
  return at == std::string_view::npos ? nullptr : from + at;
}

}  // namespace

CHttpParser::CHttpParser(char* buffer, int length) {
  if (buffer != nullptr && length > 0) ParseRequest(buffer, length);
}

std::string CHttpParser::GetParam(const std::string& name) const {
  auto it = params.params.find(name);
  return it == params.params.end() ? std::string() : it->second;
}

std::string CHttpParser::GetPath() const { return path ? std::string(path) : std::string(); }

int CHttpParser::CheckComplete(const char* buffer, int length, uint32_t* contentLength,
                               int* headerLength) {
  *contentLength = 0;
  *headerLength = 0;
  if (buffer == nullptr || length <= 0) return -1;
  std::string_view message(buffer, static_cast<size_t>(length));

  const MethodPrefix* kind = nullptr;
  for (const MethodPrefix& m : kMethods) {
    if (message.starts_with(m.text)) {
      kind = &m;
      break;
    }
  }
  if (kind == nullptr) return -1;

  size_t headerEnd = message.find(kHeaderEnd);
  if (headerEnd == std::string_view::npos) return 0;
  int headers = static_cast<int>(headerEnd + kHeaderEnd.size());
  int64_t declared = 0;

  if (kind->bodyExpected) {
    // Only a header counts: the same text inside a body is data.
    std::string_view headerBlock = message.substr(0, static_cast<size_t>(headers));
    size_t name = headerBlock.find(kContentLengthHeader);
    if (name != std::string_view::npos) {
      size_t valueStart = name + kContentLengthHeader.size();
      size_t valueEnd = headerBlock.find(kLineBreak, valueStart);
      std::string_view value = headerBlock.substr(valueStart, valueEnd - valueStart);
      // The whole message length must stay representable in the result.
      if (!ReadContentLength(value, std::numeric_limits<int>::max() - headers, &declared))
        return -1;
    }
  }
  *contentLength = static_cast<uint32_t>(declared);
  *headerLength = headers;

  int total = headers + static_cast<int>(declared);
  return length < total ? 0 : total;
}

int CHttpParser::ParseRequest(char* buffer, int length) {
  Reset();
  int headerLength = 0;
  int complete = CheckComplete(buffer, length, &contentLength, &headerLength);
  if (complete <= 0) return complete;
  if (!ParseHeaders(buffer, length, headerLength)) return -1;
  if (!ParseRequestLine()) return -1;

  bool paramsOk = true;
  if (query != nullptr) {
    paramsOk = params.Parse(query, std::strlen(query));
  } else if (body != nullptr) {
    paramsOk = params.Parse(body, contentLength);
  }
  return paramsOk ? complete : -1;
}

void CHttpParser::Reset() {
  headers.clear();
  std::memset(requestLine, 0, sizeof requestLine);
  body = nullptr;
  contentLength = 0;
  method = HttpMethod::kNotParsed;
  path = nullptr;
  query = nullptr;
  params.params.clear();
  hosts.clear();
}

bool CHttpParser::ParseHeaders(char* buffer, int length, int headerLength) {
  char* end = buffer + length;
  char* firstBreak = Find(buffer, end, kLineBreak);
  if (firstBreak == nullptr) return false;
  {
    CInsertTempZero cut(firstBreak);
    std::strncpy(requestLine, buffer, kRequestLineSize - 1);
    requestLine[kRequestLineSize - 1] = '\0';
  }

  char* at = firstBreak + kLineBreak.size();
  while (end - at >= 4 && !std::string_view(at, 2).starts_with(kLineBreak)) {
    char* lineEnd = Find(at, end, kLineBreak);
    if (lineEnd == nullptr) break;
    char* separator = Find(at, lineEnd, kHeaderSeparator);
    if (separator == nullptr) break;
    headers.emplace(std::string(at, separator),
                    std::string(separator + kHeaderSeparator.size(), lineEnd));
    at = lineEnd + kLineBreak.size();
  }

  // The body begins after the empty line even when a header line above could
  // not be read, so its bytes are never taken from the headers.
  if (length > headerLength) body = buffer + headerLength;

  const char* linesStart = firstBreak + kLineBreak.size();
  const char* linesEnd = buffer + headerLength - kLineBreak.size();
  if (linesEnd > linesStart) CollectHosts(std::string_view(linesStart, static_cast<size_t>(linesEnd - linesStart)));
  return true;
}

void CHttpParser::CollectHosts(std::string_view headerLines) {
  // Read apart from `headers`, which keeps the first of a name as sent and
  // stops at an odd line: the server decides on every Host the request names.
  while (!headerLines.empty()) {
    size_t lineEnd = headerLines.find(kLineBreak);
    std::string_view line = headerLines.substr(0, lineEnd);
    headerLines.remove_prefix(lineEnd == std::string_view::npos ? headerLines.size() : lineEnd + kLineBreak.size());
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (str::EqualsIgnoreAsciiCase(TrimBlanks(line.substr(0, colon)), kHostHeader))
      hosts.emplace_back(TrimBlanks(line.substr(colon + 1)));
  }
}

bool CHttpParser::ParseRequestLine() {
  if (std::strlen(requestLine) < kMinRequestLine) return false;
  char* target = nullptr;
  for (const MethodPrefix& m : kMethods) {
    if (!std::string_view(requestLine).starts_with(m.text)) continue;
    char* mark = std::strstr(requestLine, kProtocolMark);
    if (mark == nullptr) continue;
    *mark = '\0';
    method = m.method;
    // "GET HTTP/1.1" has its mark inside the prefix: the target is empty.
    target = requestLine + m.text.size();
    if (target > mark) target = mark;
    break;
  }
  if (target == nullptr) return false;

  if (char* question = std::strchr(target, '?')) {
    *question = '\0';
    query = question + 1;
  }
  path = target;
  return true;
}

}  // namespace webbridge
