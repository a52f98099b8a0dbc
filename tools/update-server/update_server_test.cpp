// The reference server and its publisher, run as real processes.
#include "tools/update-server/testing/update_server_fixture.h"
#include "common/text/http_head.h"
#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "tools/update-server/http_front.h"
#include "tools/update-server/wire.h"
#include "platform/testing/files.h"

namespace update_server::testing {
namespace {

// Checks the publish summary line: the URL path, the exact file size and the MD5 of the ZIP that
// was written.
TEST_F(UpdateServerTest, PublishedFolderIsAValidZipWithItsMd5AndSize) {
  std::string out;
  ASSERT_EQ(Publish("1", "3.0.2.0", {}, &out), 0) << out;
  const fs::path zip = root_ / "packages/1/3.0.2.0/update_3.0.2.0.zip";
  std::string md5;
  ASSERT_TRUE(Md5FileHex(zip.string(), &md5));
  EXPECT_EQ(out, "published edition 1 version 3.0.2.0: /packages/1/3.0.2.0/update_3.0.2.0.zip, " +
                     std::to_string(fs::file_size(zip)) + " bytes, MD5 " + md5 + "\n");
  // An existing ZIP is published as it is.
  ASSERT_EQ(Publish("2", "3.0.3.0", {"--from-zip", zip.string()}), 0);
  // A ZIP given with --from-zip lands byte for byte under edition 2.
  EXPECT_EQ(ReadFile((root_ / "packages/2/3.0.3.0/update_3.0.3.0.zip").string()), ReadFile(zip.string()));
}

TEST_F(UpdateServerTest, FoldersNamedBeyondAsciiArePublishedWithUtf8EntryNames) {
  // Names no single code page holds: arguments and paths must stay UTF-8 end to end.
  const std::string release = temp_.text() + "/Fassung \xC3\xBC \xE7\x89\x88\xE6\x9C\xAC";
  const std::string root = temp_.text() + "/Wurzel \xD1\x91 \xE6\xA0\xB9";
  const std::string entry = "\xE6\x95\xB0\xE6\x8D\xAE/\xC3\xA9t\xC3\xA9.txt";
  WriteFile(platform::FsPath(release + "/Setup.exe"), std::string(1000, 's'));
  WriteFile(platform::FsPath(release + "/" + entry), "zh-CN");
  std::string out;
  ASSERT_EQ(RunServer({"publish", "--root", root, "--edition", "1", "--version", "3.0.2.0", "--from-folder", release},
                      &out),
            0)
      << out;
  std::string zip;
  ASSERT_TRUE(platform::ReadWholeFile(root + "/packages/1/3.0.2.0/update_3.0.2.0.zip", &zip));
  // The entry name must appear as raw UTF-8 bytes inside the archive, with its folder joined by
  // '/'.
  EXPECT_NE(zip.find(entry), std::string::npos);
  EXPECT_TRUE(platform::ReadWholeFile(root + "/releases/1/3.0.2.0/release.ini", &out)) << "the release record";
}

TEST_F(UpdateServerTest, BadArgumentsAndReleaseFoldersAreRefusedAndLeaveNothing) {
  fs::create_directories(dir_ / "empty");
  WriteFile(dir_ / "notzip.zip", "hello");
  ASSERT_EQ(Publish("1", "3.0.2.0"), 0);
  const std::string release = (dir_ / "release").string();
  struct Case {
    std::string edition, version;
    std::vector<std::string> extra;
    std::string message;
  };
  // Each case must exit 2 and print its message. 70000 exceeds the 65535 limit per part, and a
  // case with no extra arguments gets the release folder.
  const Case cases[] = {
      {"1", "3.0.2", {}, "--version must be four numbers"},
      {"1", "3.0.2.70000", {}, "--version must be four numbers"},
      {"x1", "3.0.4.0", {}, "--edition must be a number"},
      {"1", "3.0.4.0", {"--from-folder", (dir_ / "missing").string()}, "release folder does not exist"},
      {"1", "3.0.4.0", {"--from-folder", (dir_ / "empty").string()}, "folder holds no file"},
      {"1", "3.0.4.0", {"--from-zip", (dir_ / "notzip.zip").string()}, "not a ZIP archive"},
      {"1", "3.0.4.0", {"--from-folder", release, "--from-zip", (dir_ / "notzip.zip").string()}, "exactly one of"},
      {"1", "3.0.4.0", {"--from-folder", release, "--force", "2"}, "--force must be 0 or 1"},
      {"1", "3.0.4.0", {"--from-folder", release, "--changelog", (dir_ / "no.html").string()}, "cannot read the change log"},
      {"1", "3.0.4.0", {"--from-folder", release, "--colour", "red"}, "publish does not know --colour"},
      {"1", "3.0.2.0", {}, "already published"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"publish", "--root", root_.string(), "--edition", c.edition,
                                     "--version", c.version};
    std::vector<std::string> extra = c.extra.empty() ? std::vector<std::string>{"--from-folder", release} : c.extra;
    args.insert(args.end(), extra.begin(), extra.end());
    // The reason goes to standard error.
    std::string said;
    EXPECT_EQ(RunServer(args, &said, platform::testing::ChildProcess::Errors::kInOutput), 2) << c.message;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
  }
  EXPECT_FALSE(fs::exists(root_ / "packages/1/3.0.4.0"));
  EXPECT_FALSE(fs::exists(root_ / "releases/1/3.0.4.0"));
  EXPECT_EQ(RunServer({"--help"}), 0);
  // serve alone, with no other argument, exits 2.
  EXPECT_EQ(RunServer({"serve"}), 2);
}

TEST_F(UpdateServerTest, NewestReleaseOfTheEditionDecidesAndBadCheckCodesAreRefused) {
  ASSERT_EQ(Publish("1", "3.0.9.0"), 0);
  ASSERT_EQ(Publish("1", "3.0.10.0"), 0);
  ASSERT_EQ(Publish("2", "3.5.0.0"), 0);
  auto client = Serve();
  ASSERT_TRUE(client);

  auto older = client->Get(CheckPath("3.0.9.5", "1"));
  ASSERT_TRUE(older);
  EXPECT_EQ(older->status, 200);
  EXPECT_NE(older->body.find("<NeedUpdate>1</NeedUpdate>"), std::string::npos);
  EXPECT_NE(older->body.find("<VersionCode>3.0.10.0</VersionCode>"), std::string::npos);
  // Element order as the updater searches them.
  size_t last = 0;
  // Each element must start strictly after the previous one.
  for (const char* e : {"NeedUpdate", "ForceUpdate", "UpdateDate", "P2PEnabled", "VersionCode", "UpdateType",
                        "ChangeLog", "DownloadUrl", "CheckCode", "Size", "Frequency"}) {
    size_t at = older->body.find(std::string("<") + e + ">");
    ASSERT_NE(at, std::string::npos) << e;
    EXPECT_GT(at, last) << e;
    last = at;
  }
  // An equal version and an edition with no release both answer NeedUpdate 0.
  auto same = client->Get(CheckPath("3.0.10.0", "1"));
  EXPECT_NE(same->body.find("<NeedUpdate>0</NeedUpdate>"), std::string::npos);
  auto unknownEdition = client->Get(CheckPath("1.0.0.0", "7"));
  EXPECT_NE(unknownEdition->body.find("<NeedUpdate>0</NeedUpdate>"), std::string::npos);
  auto bad = client->Get(CheckPath("3.0.9.5", "1", false));
  EXPECT_EQ(bad->status, 403);
  // Four checks were made, the refused one among them, so checkupdate is 4 and rejected is 1.
  auto counters = client->Get("/_counters");
  EXPECT_NE(counters->body.find("checkupdate=4\n"), std::string::npos) << counters->body;
  EXPECT_NE(counters->body.find("rejected=1\n"), std::string::npos) << counters->body;
}

TEST_F(UpdateServerTest, PackagesAreServedWithRangesAndConfiguredRedirects) {
  ASSERT_EQ(Publish("1", "3.0.2.0"), 0);
  const std::string path = "/packages/1/3.0.2.0/update_3.0.2.0.zip";
  auto client = Serve({"--redirect", "/old/package.zip=" + path});
  ASSERT_TRUE(client);
  const std::string whole = ReadFile((root_ / path.substr(1)).string());

  // bytes=10-29 is inclusive: 20 bytes from offset 10, with Content-Range naming the file's full
  // size.
  auto part = client->Get(path, {{"Range", "bytes=10-29"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole.substr(10, 20));
  auto full = client->Get(path);
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body, whole);
  EXPECT_EQ(part->Header("Content-Range"), "bytes 10-29/" + std::to_string(whole.size()));
  // An open-ended range starting at size-5 returns the last five bytes.
  auto tail = client->Get(path, {{"Range", "bytes=" + std::to_string(whole.size() - 5) + "-"}});
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, whole.substr(whole.size() - 5));
  auto moved = client->Get("/old/package.zip");
  EXPECT_EQ(moved->status, 301);
  EXPECT_EQ(moved->Header("Location"), path);
  // An encoded climb out of packages, a missing file and a version folder all answer 404.
  for (const char* outside : {"/packages/1/%2e%2e/%2e%2e/releases/1/3.0.2.0/release.ini", "/packages/1/missing.zip",
                              "/packages/1/3.0.2.0"}) {
    auto refused = client->Get(outside);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404) << outside;
  }
}

// Where a range starts and how many bytes it takes, for a 100-byte file.
TEST(ByteSpanTest, SingleRangesAreCutAndOthersServeTheWholeFile) {
  struct Case {
    const char* range;
    int status;
    uint64_t first, count;
  };
  // A suffix larger than the file (-500) gives the whole file as 206 from 0, and 95-200 has its
  // end clamped to byte 99. A start at the end and "-0" cannot be satisfied, so they answer 416.
  // Multiple ranges, reversed bounds, other units, non-numbers and a start beyond uint64 fall back
  // to a 200 with the whole file.
  const Case cases[] = {
      {"", 200, 0, 100},           {"bytes=10-29", 206, 10, 20},  {"bytes=90-", 206, 90, 10},
      {"bytes=-5", 206, 95, 5},    {"bytes=-500", 206, 0, 100},   {"bytes=95-200", 206, 95, 5},
      {"bytes=100-", 416, 0, 0},   {"bytes=-0", 416, 0, 0},       {"bytes=0-1,5-6", 200, 0, 100},
      {"bytes=5-1", 200, 0, 100},  {"items=1-2", 200, 0, 100},    {"bytes=x-", 200, 0, 100},
      {"bytes=-x", 200, 0, 100},   {"bytes=99999999999999999999-", 200, 0, 100},
  };
  for (const Case& c : cases) {
    const ByteSpan span = SpanForRange(c.range, 100);
    EXPECT_EQ(span.status, c.status) << c.range;
    EXPECT_EQ(span.first, c.first) << c.range;
    EXPECT_EQ(span.count, c.count) << c.range;
  }
  EXPECT_EQ(SpanForRange("bytes=0-", 0).status, 416) << "an empty file has no first byte";
}

TEST_F(UpdateServerTest, MalformedAndOversizeRequestsAreRefusedAndTheServerGoesOn) {
  ASSERT_EQ(Publish("1", "3.0.2.0"), 0);
  auto client = Serve();
  ASSERT_TRUE(client);
  // This is the head of a feedback POST; each case below adds its own fields.
  const std::string feedback = "POST /upgrade/controller.ashx?action=feedback HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    std::string request, answer;
  };
  // A bad request line answers 400 and a head past the limit answers 431, whether or not it is
  // terminated. A body too large answers 413, a bad length 400 and a chunked body 501. A
  // well-formed POST whose body is no report gets 400 from the feedback handler, and DELETE gets
  // 404 from routing.
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {"GET nopath HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
      {"GET / HTTP/1.1\r\n" + std::string(20000, 'a'), "HTTP/1.1 431 "},
      {feedback + "Content-Length: 2000000\r\n\r\n", "HTTP/1.1 413 "},
      {feedback + "Content-Length: 12x\r\n\r\n", "HTTP/1.1 400 "},
      {feedback + "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 "},
      {feedback + "Connection: close\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 "},
      {"DELETE /packages/1/3.0.2.0/update_3.0.2.0.zip HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 "},
  };
  for (const Case& c : cases) {
    // Raw sends the bytes as written. These tests read a trailing "<still open>" in its reply as
    // the connection still being open. The last two cases ask for Connection: close themselves.
    const std::string reply = client->Raw(c.request);
    EXPECT_TRUE(reply.starts_with(c.answer)) << c.request.substr(0, 60) << " -> " << reply;
    EXPECT_EQ(reply.find("<still open>"), std::string::npos) << "a malformed request's connection is closed";
  }
  // The 400 feedback case never reached the log, and the server goes on answering requests.
  EXPECT_FALSE(fs::exists(root_ / "feedback.log")) << "no refused report is stored";
  EXPECT_TRUE(fs::exists(root_ / "packages/1/3.0.2.0/update_3.0.2.0.zip"));
  auto counters = client->Get("/_counters");
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->status, 200);
}

TEST_F(UpdateServerTest, HttpOneOneKeepsTheConnectionAndHeadSendsNoBody) {
  ASSERT_EQ(Publish("1", "3.0.2.0"), 0);
  auto client = Serve();
  ASSERT_TRUE(client);
  const std::string path = "/packages/1/3.0.2.0/update_3.0.2.0.zip";
  const std::string size = std::to_string(fs::file_size(root_ / path.substr(1)));

  // Two requests in one write: both answered on the connection, which stays.
  const std::string kept = client->Raw("HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"
                                       "GET /_counters HTTP/1.1\r\nHost: x\r\n\r\n", 1000);
  // The second answer is found by searching from position 1, past the first status line.
  const size_t second = kept.find("HTTP/1.1 200 ", 1);
  ASSERT_TRUE(kept.starts_with("HTTP/1.1 200 ")) << kept;
  ASSERT_NE(second, std::string::npos) << kept;
  const str::HttpHeadReader headAnswer(kept);
  EXPECT_EQ(headAnswer.Field("Content-Length"), size) << kept;
  // The HEAD answer's head ends exactly where the next answer starts, even though its
  // Content-Length gives the package size.
  EXPECT_EQ(headAnswer.end(), second) << "HEAD sends the length and no body";
  EXPECT_TRUE(kept.ends_with("<still open>")) << kept;

  // HTTP/1.0 closes after one answer unless asked to keep the connection.
  EXPECT_EQ(client->Raw("GET /_counters HTTP/1.0\r\n\r\n").find("<still open>"), std::string::npos);
  EXPECT_TRUE(client->Raw("GET /_counters HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1000)
                  .ends_with("<still open>"));
}

TEST(FeedbackFormTest, InfoHoldingSeparatorsIsCutByItsLength) {
  // info itself contains "&infolength=3&client=y", so splitting on '&' would cut it short. The
  // test expects the parser to take the whole of info by its stated infolength instead.
  const std::string info = "info:[x&infolength=3&client=y]|mac:|u";
  const std::string body = "code=1&msg=Update Fail&info=" + info + "&infolength=" + std::to_string(info.size()) +
                           "&client=1|3.0.0.0|3.1.0.0|&os=6.1  &x86=1&Pcsuitelang=ZH-CN&Clienttype=&checkcode=c";
  auto form = update_server::ParseFeedbackBody(body);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->info, info);
  EXPECT_EQ(form->client, "1|3.0.0.0|3.1.0.0|");
  EXPECT_EQ(form->os, "6.1  ");
  EXPECT_EQ(form->Clienttype, "");
  EXPECT_EQ(form->checkcode, "c");
  // An infolength of 4 against the three-character info "abc" is refused, as is a body holding
  // only msg.
  EXPECT_FALSE(update_server::ParseFeedbackBody("code=1&msg=x&info=abc&infolength=4&client=&os=&x86=&"
                                                "Pcsuitelang=&Clienttype=&checkcode="));
  EXPECT_FALSE(update_server::ParseFeedbackBody("msg=x"));
}

}  // namespace
}  // namespace update_server::testing
