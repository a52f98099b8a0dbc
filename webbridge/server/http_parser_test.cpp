/*
 * Table-driven tests of CheckComplete and ParseRequest, where each case's expected lengths may be
 * given relative to its own request text. Further tests check that the caller's buffer comes back
 * unchanged and that CInsertTempZero undoes its cut. They also check the fields left by a GET and
 * a POST, how the Content-Length value is read and bounded, and that CheckComplete stays within
 * the given bytes. The last test covers CHttpParamParser stopping at an embedded NUL.
 */
#include "webbridge/server/http_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "webbridge/server/http_params.h"
#include "webbridge/server/temp_zero.h"

namespace webbridge {
namespace {

using Params = std::map<std::string, std::string>;

// Expected lengths that depend on the request: all of it, or its headers.
constexpr int kAll = -100;
// Both sentinels lie below -1, so they never collide with a real result of -1, 0 or a length;
// Expected turns them into numbers.
constexpr int kHeaders = -101;

// Expected path and params are what ParseRequest leaves, empty when it gives up before or while
// reading the request line.
struct RequestCase {
  const char* name;
  std::string request;
  int complete;  // CheckComplete
  int parsed;    // ParseRequest
  std::string path;
  Params params;
};

// For "POST /p HTTP/1.1\r\nHost: x\r\n\r\n", kHeaders finds the empty line at 25 and gives 29, the
// same as kAll.
int Expected(int value, const std::string& request) {
  if (value == kAll) return static_cast<int>(request.size());
  if (value == kHeaders) return static_cast<int>(request.find("\r\n\r\n") + 4);
  return value;
}

// Both outputs are seeded with 7 so a case shows that CheckComplete overwrites them, even when it
// answers -1.
int Check(const std::string& request, uint32_t* contentLength = nullptr) {
  uint32_t content = 7;
  int headers = 7;
  int result = CHttpParser::CheckComplete(request.data(), static_cast<int>(request.size()),
                                          &content, &headers);
  if (contentLength) *contentLength = content;
  return result;
}

// At 5001 characters, the target is longer than the 4096-byte requestLine, so the copy is cut
// before " HTTP" and the request line is rejected.
const std::string kLongTarget = "/" + std::string(5000, 'a');

// Built once and shared by the table test and the buffer test; "39 + 3" is the 39-byte header
// block plus its 3-byte body, and the Host request's 60 is 35 plus 25 header bytes.
const std::vector<RequestCase>& RequestCases() {
  static const std::vector<RequestCase> cases = {
      {"get with query",
       "GET /jsonp/message.php?jsoncallback=cb&msg_body=hello HTTP/1.1\r\nHost: x\r\n\r\n", kAll,
       kAll, "/jsonp/message.php", {{"jsoncallback", "cb"}, {"msg_body", "hello"}}},
      {"name not starting with a letter is skipped with its value",
       "GET /?jsoncallback=cb&_=123 HTTP/1.1\r\n\r\n", kAll, kAll, "/",
       {{"jsoncallback", "cb"}}},
      {"repeated name keeps the first value", "GET /p?a=1&a=2 HTTP/1.1\r\n\r\n", kAll, kAll,
       "/p", {{"a", "1"}}},
      {"name without value before the next pair fails", "GET /p?flag&x=1 HTTP/1.1\r\n\r\n",
       kAll, -1, "/p", {}},
      {"pairs before a failure stay", "GET /p?a=1&flag&x=2 HTTP/1.1\r\n\r\n", kAll, -1, "/p",
       {{"a", "1"}}},
      {"empty name fails at its value", "GET /p?=v&k=1 HTTP/1.1\r\n\r\n", kAll, -1, "/p", {}},
      {"empty value and trailing name without value", "GET /p?k=&x=1&tail HTTP/1.1\r\n\r\n",
       kAll, kAll, "/p", {{"k", ""}, {"x", "1"}}},
      {"no decoding of percent or plus, value may hold '='",
       "GET /p?x=%41&y=a+b&z=b=c HTTP/1.1\r\n\r\n", kAll, kAll, "/p",
       {{"x", "%41"}, {"y", "a+b"}, {"z", "b=c"}}},
      {"empty query ignores the body", "GET /p? HTTP/1.1\r\n\r\n", kAll, kAll, "/p", {}},
      {"post body", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nk=v", kAll, kAll, "/p",
       {{"k", "v"}}},
      {"post query wins over body", "POST /p?q=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nk=v",
       kAll, kAll, "/p", {{"q", "1"}}},
      {"post body shorter than Content-Length is not parsed",
       "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nk=v", 0, 0, "", {}},
      {"post body beyond Content-Length is not read",
       "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nk=v&x=2", 39 + 3, 39 + 3, "/p",
       {{"k", "v"}}},
      {"post without Content-Length is complete at its headers",
       "POST /p HTTP/1.1\r\nHost: x\r\n\r\n", kHeaders, kHeaders, "/p", {}},
      {"Content-Length in another letter case is not found",
       "POST /p HTTP/1.1\r\nContent-length: 3\r\n\r\nk=v", kHeaders, kHeaders, "/p", {}},
      {"get is complete at its empty line, later bytes not counted",
       "GET /?jsoncallback=cbcbc HTTP/1.1\r\nHost: 127.0.0.1:59191\r\n\r\n01234567890123456789",
       60, 60, "/", {{"jsoncallback", "cbcbc"}}},
      {"get without empty line is incomplete", "GET /p?a=1 HTTP/1.1\r\nHost: x\r\n", 0, 0, "",
       {}},
      {"first line shorter than 10 characters", "GET  HTTP\r\n\r\n", kAll, -1, "", {}},
      {"first line without HTTP mark", "GET /abcdefgh\r\n\r\n", kAll, -1, "", {}},
      {"other method is not HTTP", "PUT /x HTTP/1.1\r\n\r\n", -1, -1, "", {}},
      {"lower-case method is not HTTP", "get /x HTTP/1.1\r\n\r\n", -1, -1, "", {}},
      {"response line has no HTTP mark", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", kAll,
       -1, "", {}},
      {"request line longer than its copy loses the mark",
       "GET " + kLongTarget + " HTTP/1.1\r\n\r\n", kAll, -1, "", {}},
  };
  return cases;
}

TEST(HttpParser, RequestTable) {
  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.request), Expected(c.complete, c.request));

    // A copy, because ParseRequest takes a writable buffer and cuts bytes in it while it runs.
    std::string buffer = c.request;
    // A null buffer makes the constructor skip parsing, so the result comes only from the explicit
    // ParseRequest call.
    CHttpParser parser(nullptr, 0);
    EXPECT_EQ(parser.ParseRequest(buffer.data(), static_cast<int>(buffer.size())),
              Expected(c.parsed, c.request));
    EXPECT_EQ(parser.GetPath(), c.path);
    EXPECT_EQ(parser.params.params, c.params);
    for (const auto& [name, value] : c.params) EXPECT_EQ(parser.GetParam(name), value);

    // The constructor parses the same way.
    CHttpParser constructed(buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_EQ(constructed.GetPath(), c.path);
    EXPECT_EQ(constructed.params.params, c.params);
  }
}

TEST(HttpParser, CallerBufferIsLeftAsItWas) {
  std::vector<std::string> requests;
  for (const RequestCase& c : RequestCases()) requests.push_back(c.request);
  // "X-Flag:1" has no ": ", so the header loop stops early; the buffer must still come back whole.
  requests.push_back("POST /p HTTP/1.1\r\nX-Flag:1\r\nContent-Length: 3\r\n\r\nk=v");
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 60));
    // No terminator: the parser must not need one.
    std::vector<char> buffer(request.begin(), request.end());
    CHttpParser parser(buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), request);
  }
}

// CInsertTempZero puts a NUL at the given byte (here the '\r') and puts the original byte back
// when it leaves scope.
TEST(HttpParser, TempZeroCutsForItsScopeOnly) {
  char text[] = "GET /\r\nrest";
  {
    CInsertTempZero cut(text + 5);
    EXPECT_STREQ(text, "GET /");
  }
  EXPECT_EQ(std::string(text, sizeof text - 1), "GET /\r\nrest");
}

// The second Host line is not in headers because the first occurrence of a name wins.
TEST(HttpParser, ResultsOfAGetRequest) {
  std::string buffer =
      "GET /a/b?x=1 HTTP/1.1\r\nHost: x\r\nAccept: */*\r\nHost: second\r\n\r\n";
  CHttpParser parser(buffer.data(), static_cast<int>(buffer.size()));
  EXPECT_EQ(parser.method, HttpMethod::kGet);
  // requestLine is cut at " HTTP" and again at '?', so as a C string it reads only "GET /a/b".
  EXPECT_STREQ(parser.requestLine, "GET /a/b");
  EXPECT_STREQ(parser.query, "x=1");
  EXPECT_EQ(parser.headers, (Params{{"Host", "x"}, {"Accept", "*/*"}}));
  // No bytes follow the empty line, so length equals the header length and body stays null.
  EXPECT_EQ(parser.body, nullptr);
  EXPECT_EQ(parser.GetParam("absent"), "");
}

// Headers stop after Host, yet CheckComplete finds Content-Length in the header block on its own,
// and body is placed by the header length, so both pairs are read.
TEST(HttpParser, HeaderLineWithoutSeparatorEndsHeadersButNotTheBody) {
  std::string buffer =
      "POST /form HTTP/1.1\r\nHost: x\r\nX-Flag:1\r\nAccept: a\r\nContent-Length: 7\r\n\r\n"
      "k=v&m=w";
  CHttpParser parser(buffer.data(), static_cast<int>(buffer.size()));
  EXPECT_EQ(parser.method, HttpMethod::kPost);
  EXPECT_EQ(parser.headers, (Params{{"Host", "x"}}));
  EXPECT_EQ(parser.contentLength, 7u);
  EXPECT_EQ(parser.body, buffer.data() + buffer.size() - 7);
  EXPECT_EQ(parser.params.params, (Params{{"k", "v"}, {"m", "w"}}));
}

// In "GET HTTP/1.1", " HTTP" is found at 3, inside the 4-byte prefix, so the target is clamped to
// the cut and is empty; the '?' lies past the NUL, so no query is found.
TEST(HttpParser, MarkInsideTheMethodGivesAnEmptyPath) {
  for (std::string buffer : {"GET HTTP/1.1?a=1\r\n\r\n", "POST HTTP/1.1?a=1\r\n\r\n"}) {
    SCOPED_TRACE(buffer);
    CHttpParser parser(buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_NE(parser.method, HttpMethod::kNotParsed);
    EXPECT_EQ(parser.GetPath(), "");
    EXPECT_TRUE(parser.params.params.empty());
  }
}

// With headers of 48 bytes, the limit is 2147483647 - 48, so 2147483647 fails while 2147483000
// fits and is simply incomplete. The 29 spaces use up the whole read window, so no digit is seen.
TEST(HttpParser, ContentLengthValues) {
  struct {
    const char* value;
    int complete;  // for the header "Content-Length: <value>" and the body "k=v"
    uint32_t contentLength;
  } cases[] = {
      {"3", kAll, 3},
      {"  +3", kAll, 3},      // read like atoi: blanks and a sign
      {"3abc", kAll, 3},      // leading digits only
      {"abc", kHeaders, 0},         // no digits: no body
      {"-0", kHeaders, 0},
      {"-5", -1, 0},          // negative: malformed, not a huge unsigned length
      {"4294967299", -1, 0},  // would wrap to 3 in 32 bits
      {"99999999999999999999999999999", -1, 0},
      {"2147483647", -1, 0},  // headers plus body would overflow the result
      {"2147483000", 0, 2147483000},  // fits: simply incomplete
      {"                             3", kHeaders, 0},  // only 29 characters are read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string request =
        std::string("POST /p HTTP/1.1\r\nContent-Length: ") + c.value + "\r\n\r\nk=v";
    uint32_t contentLength = 7;
    EXPECT_EQ(Check(request, &contentLength), Expected(c.complete, request));
    EXPECT_EQ(contentLength, c.contentLength);
  }
}

// One byte short, the final '\n' lies outside the given length, so "\r\n\r\n" is not found and the
// message counts as incomplete.
TEST(HttpParser, CheckCompleteReadsOnlyTheGivenBytesOfHeaders) {
  std::string full = "GET /abcdef HTTP/1.1\r\n\r\n";
  uint32_t contentLength = 0;
  int headerLength = 0;
  // The missing "\n" is in memory right after the given length.
  EXPECT_EQ(CHttpParser::CheckComplete(full.data(), static_cast<int>(full.size()) - 1,
                                       &contentLength, &headerLength),
            0);
  EXPECT_EQ(CHttpParser::CheckComplete(full.data(), static_cast<int>(full.size()),
                                       &contentLength, &headerLength),
            static_cast<int>(full.size()));
  EXPECT_EQ(headerLength, static_cast<int>(full.size()));

  // Too short to hold a method, or nothing at all.
  for (std::string prefix : {"", "GE", "GET", "POST", "HTTP"}) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(Check(prefix), -1);
  }
  EXPECT_EQ(CHttpParser::CheckComplete(nullptr, 10, &contentLength, &headerLength), -1);

  // The header's text inside a body is data, not a length.
  std::string head = "POST /p HTTP/1.1\r\nHost: x\r\n\r\n";
  // A GET or POST's length is searched only up to the empty line, so this result is the 29 header
  // bytes.
  EXPECT_EQ(Check(head + "Content-Length: 50\r\n"), static_cast<int>(head.size()));
}

TEST(HttpParamParser, BodyTextEndsAtTheGivenLengthOrANul) {
  CHttpParamParser table;
  // The embedded NUL at index 7 ends the text, so c and d are never read.
  const char text[] = "a=1&b=2\0c=3&d=4";
  EXPECT_TRUE(table.Parse(text, sizeof text - 1));
  EXPECT_EQ(table.params, (Params{{"a", "1"}, {"b", "2"}}));
  // Six bytes give "a=1&b=", and the appended '&' closes b with an empty value.
  EXPECT_TRUE(table.Parse(text, 6));
  EXPECT_EQ(table.params, (Params{{"a", "1"}, {"b", ""}}));
  EXPECT_TRUE(table.Parse(nullptr, 0));
  EXPECT_TRUE(table.params.empty());
}

}  // namespace
}  // namespace webbridge
