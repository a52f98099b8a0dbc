/*
 * Runs table-driven tests of HttpHeadReader, with each row under SCOPED_TRACE so that a failure
 * names its case. The first test checks that Field matches names in any ASCII case, only at line
 * starts and only before the first blank line. The second checks status parsing and where the head
 * ends, also for unended input. The third checks that Fields returns the fields in order, and
 * leaves the vector empty for a malformed or incomplete head.
 */
#include "common/text/http_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(HttpHeadReaderTest, FieldsAreFoundByNameInAnyCaseAtLineStartsWithinTheHeadOnly) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* name;
    // nullopt means the field must not be found; an empty string means it is present with an empty
    // value.
    std::optional<std::string> value;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // In "header-like text in the body" and "no fields", the first CRLF CRLF ends the head, so
  // nothing after it is matched. In "a line that is no field before it", a junk line does not hide
  // the real field that follows.
  const Case cases[] = {
      {"as usually written", ok + "Content-Length: 5\r\n\r\nhello", "Content-Length", "5"},
      {"lower case", ok + "content-length: 5\r\n\r\nhello", "Content-Length", "5"},
      {"mixed case", ok + "CoNtEnT-lEnGtH: 5\r\n\r\nhello", "content-length", "5"},
      {"a longer name ending the same", ok + "X-Content-Length: 9\r\n\r\n", "Content-Length", std::nullopt},
      {"the real one after a prefixed one", ok + "X-Content-Length: 9\r\ncontent-length: 5\r\n\r\n",
       "Content-Length", "5"},
      {"the name inside another field's value", ok + "X-Note: Content-Length: 9\r\n\r\n", "Content-Length",
       std::nullopt},
      {"header-like text in the body", ok + "Connection: close\r\n\r\nContent-Length: 9\r\nLocation: /x\r\n\r\n",
       "Content-Length", std::nullopt},
      {"the head's field, not the body's", ok + "Location: /a\r\n\r\n\r\nLocation: /b\r\n", "Location", "/a"},
      {"the first of two", ok + "Location: /a\r\nLocation: /b\r\n\r\n", "Location", "/a"},
      {"spaces and tabs around the value", ok + "Content-Length:\t 5 \t\r\n\r\n", "Content-Length", "5"},
      {"no space after the colon", ok + "Location:/a\r\n\r\n", "Location", "/a"},
      {"present but empty", ok + "Location:\r\n\r\n", "Location", ""},
      {"a line that starts with a blank", ok + " Content-Length: 5\r\n\r\n", "Content-Length", std::nullopt},
      {"a line that is no field before it", ok + "junk\r\nContent-Length: 5\r\n\r\n", "Content-Length", "5"},
      {"a head that has not ended", ok + "Content-Length: 5\r\n", "Content-Length", std::nullopt},
      {"no fields", "HTTP/1.1 204 No Content\r\n\r\nContent-Length: 5\r\n\r\n", "Content-Length", std::nullopt},
      {"a request's field", "GET /a HTTP/1.1\r\nrange: bytes=1-2\r\n\r\n", "Range", "bytes=1-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Field returns an optional string_view; comparing it with an optional string compares the
    // contained text.
    EXPECT_EQ(str::HttpHeadReader(c.bytes).Field(c.name), c.value);
  }
}

TEST(HttpHeadReaderTest, TheStatusIsReadFromAStatusLineAndTheHeadEndsAtTheFirstBlankLine) {
  struct Case {
    std::string bytes;
    int status;
    std::size_t end;
  };
  // end counts the start line, the fields and the blank line. For example, "HTTP/1.0 200\r\n\r\n"
  // gives 16, and the body and any later blank line do not move it. status is read even from an
  // unended line such as "HTTP/1.1 301 Moved", but a code that is not exactly three digits
  // followed by a space or the line's end gives 0.
  const Case cases[] = {
      {"HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\n\r\nbody\r\n\r\n", 206, 51},
      {"HTTP/1.0 200\r\n\r\n", 200, 16},
      {"HTTP/1.1 301 Moved", 301, std::string::npos},
      {"HTTP/1.1 301 Moved\r\nLocation: /a\r\n", 301, std::string::npos},
      {"SSH-2.0-OpenSSH\r\n", 0, std::string::npos},
      {"GET / HTTP/1.1\r\n\r\n", 0, 18},
      {"xHTTP/1.1 200 OK\r\n\r\n", 0, 20},
      {"HTTP/1.1 20x OK\r\n\r\n", 0, 19},
      {"HTTP/1.1 2000 OK\r\n\r\n", 0, 20},
      {"HTTP/1.1 20", 0, std::string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const str::HttpHeadReader head(c.bytes);
    EXPECT_EQ(head.status(), c.status);
    EXPECT_EQ(head.end(), c.end);
    // complete() must agree with end(): it is false exactly when end() is npos.
    EXPECT_EQ(head.complete(), c.end != std::string::npos);
  }
}

TEST(HttpHeadReaderTest, AllFieldsComeInOrderOnlyFromAWholeWellFormedHead) {
  std::vector<str::HttpField> fields;
  // No space after "content-length:" still splits the field, and the body "ab" after the blank
  // line is not taken as a field.
  ASSERT_TRUE(str::HttpHeadReader("POST /f HTTP/1.1\r\nHost: h\r\ncontent-length:2\r\n\r\nab").Fields(&fields));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "Host");
  EXPECT_EQ(fields[0].value, "h");
  EXPECT_EQ(fields[1].name, "content-length");
  EXPECT_EQ(fields[1].value, "2");
  // A head with no fields is well formed, and the call clears the vector left over from the
  // previous call.
  EXPECT_TRUE(str::HttpHeadReader("GET / HTTP/1.1\r\n\r\n").Fields(&fields));
  EXPECT_TRUE(fields.empty());
  // Three inputs fail: a line without a colon, a line that starts with a colon, and a head that
  // lacks its blank line.
  for (const char* bad : {"GET / HTTP/1.1\r\nHost: h\r\nno colon\r\n\r\n", "GET / HTTP/1.1\r\n: no name\r\n\r\n",
                          "GET / HTTP/1.1\r\nHost: h\r\n"}) {
    EXPECT_FALSE(str::HttpHeadReader(bad).Fields(&fields)) << bad;
    // On failure the vector is cleared, so no partial list is left behind.
    EXPECT_TRUE(fields.empty()) << bad;
  }
}

}  // namespace
