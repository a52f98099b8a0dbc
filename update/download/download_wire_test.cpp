// What the downloader says and reads on the wire.
#include <gtest/gtest.h>

#include "update/download/ftp_transfer.h"
#include "update/download/http_segment.h"

namespace update {
namespace {

TEST(DownloadWireTest, HttpUrlsSplitIntoHostPortAndPath) {
  HttpUrl u;
  ASSERT_TRUE(SplitHttpUrl("http://dl.example.com/a/b.zip", &u));
  EXPECT_EQ(u.host, "dl.example.com");
  EXPECT_EQ(u.port, 80);
  EXPECT_EQ(u.path, "/a/b.zip");
  EXPECT_FALSE(u.secure);
  ASSERT_TRUE(SplitHttpUrl("HTTP://10.0.0.1:8080/x", &u));
  EXPECT_EQ(u.host, "10.0.0.1");
  EXPECT_EQ(u.port, 8080);
  ASSERT_TRUE(SplitHttpUrl("https://cdn.example/suite/p.zip", &u));
  EXPECT_EQ(u.host, "cdn.example");
  EXPECT_EQ(u.port, 443);
  EXPECT_EQ(u.path, "/suite/p.zip");
  EXPECT_TRUE(u.secure);
  ASSERT_TRUE(SplitHttpUrl("HTTPS://cdn.example:8443/p", &u));
  EXPECT_EQ(u.port, 8443);
  EXPECT_TRUE(u.secure);
  for (const char* bad : {"http://host-without-path", "http://h:0/x", "http://h:70000/x", "http://h:8o/x", "http:///x",
                          "https://host-without-path", "https://h:0/x", "https:///x"}) {
    EXPECT_FALSE(SplitHttpUrl(bad, &u)) << bad;
  }
}

TEST(DownloadWireTest, TheRangeRequestAsksForIdentityAndOmitsAnEmptyRange) {
  const std::string ranged = BuildHttpRequest("h.example", "/p.zip", 10240, 10240);
  EXPECT_TRUE(ranged.starts_with("GET /p.zip HTTP/1.1\r\nAccept: image/gif, "));
  EXPECT_NE(ranged.find("\r\nAccept-Language: zh-cn\r\nAccept-Encoding: identity\r\nRange: bytes=10240-20479\r\n"
                        "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; "),
            std::string::npos);
  EXPECT_TRUE(ranged.ends_with("CIBA)\r\nHost: h.example\r\nConnection: Keep-Alive\r\n\r\n"));
  EXPECT_EQ(BuildHttpRequest("h", "/p", 0, 0).find("Range:"), std::string::npos);
}

TEST(DownloadWireTest, EncodingsOtherThanIdentityAreRecognisedInTheHeadOnly) {
  struct Case {
    const char* head;
    bool encoded;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nContent-Encoding: gzip\r\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasContentEncoding(str::HttpHeadReader(c.head)), c.encoded) << c.head;
}

TEST(DownloadWireTest, FtpUrlsCarryTheirAccountAndPort) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* path;
    const char* segmentUser;
  };
  const Case cases[] = {
      {"ftp://files.example/pub/a.zip", "files.example", 21, "anonymous", "TxMcaf@", "/pub/a.zip", "guest"},
      {"ftp://bob@files.example/a.zip", "files.example", 21, "bob", "TxMcaf@", "/a.zip", "bob"},
      {"FTP://bob:pw@127.0.0.1:2121/a.zip", "127.0.0.1", 2121, "bob", "pw", "/a.zip", "bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    FtpUrl u;
    ASSERT_TRUE(SplitFtpUrl(c.url, &u));
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.user, c.user);
    EXPECT_EQ(u.password, c.password);
    EXPECT_EQ(u.path, c.path);
    std::string user, password;
    SegmentLogin(u, &user, &password);
    EXPECT_EQ(user, c.segmentUser);
  }
  FtpUrl u;
  EXPECT_FALSE(SplitFtpUrl("ftp://files.example", &u));
  EXPECT_FALSE(SplitFtpUrl("ftp://h:99999/a", &u));
}

TEST(DownloadWireTest, PassiveRepliesGiveTheDataAddress) {
  std::string host;
  std::uint16_t port = 0;
  ASSERT_TRUE(ParsePassiveReply("Entering Passive Mode (127,0,0,1,195,80).", &host, &port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 195 * 256 + 80);
  for (const char* bad : {"Entering Passive Mode (127,0,0,1,3,255).", "(1,2,3)", "no parentheses",
                          "(127,0,0,1,300,1)"}) {
    EXPECT_FALSE(ParsePassiveReply(bad, &host, &port)) << bad;
  }
}

}  // namespace
}  // namespace update
