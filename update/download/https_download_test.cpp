// The downloader over https against the run's peers (nginx with a test
// authority): five ranges over verified connections, a server that cannot be
// trusted refused with its reason, and never a byte over plain http.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>

#include "platform/testing/environment.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/tls_peers.h"
#include "platform/testing/files.h"
#include "update/download/file_batch.h"
#include "update/download/segmented_downloader.h"
#include "update/download/testing/download_bytes.h"

namespace update {
namespace {

using platform::testing::Eventually;
using platform::testing::ReadFile;
using platform::testing::ScopedEnvironment;
using platform::testing::TlsPeers;
using testing::DoneInStateFile;
using testing::PatternBytes;
using Listener = TlsPeers::Listener;

// Downloads a patterned file from the TlsPeers listeners into a temporary folder through Fetch,
// then checks its bytes, that its state file is gone, and which ranges the server logged. Each
// test serves its file under a unique name, so log lines from earlier files never count toward its
// ranges. The members are built in declaration order, and trust_ reads peers_.authorityFile(), so
// peers_ must stay declared above it.
class HttpsDownloadTest : public ::testing::Test {
 protected:
  // Stops each test before any download when the peers report an error.
  void SetUp() override { ASSERT_EQ(peers_.error(), ""); }

  std::string Target(const std::string& name) const { return temp_.text() + "/out/" + name; }
  // The tests read 1 as a finished download and 0 as a refused one. The id is the one LN_Stop is
  // later given to stop this download.
  static int Fetch(const std::string& url, const std::string& target, int id = 1) {
    return LN_nn(url + "\r\n", target, 0, id, 1000);
  }
  // The ranges asked for `name` on the https listener, sorted.
  std::vector<std::string> RangesAsked(const std::string& name) const {
    std::vector<std::string> ranges;
    // Only lines from the https listener that carry a range count, so the 301 answer from the
    // plain listener in a redirect case is left out.
    for (const auto& line : peers_.Requests(name)) {
      if (line.port == peers_.Port(Listener::Https) && line.range != "-") ranges.push_back(line.range);
    }
    // Sorted as strings, "bytes=120000-179999" comes before "bytes=60000-119999" because '1' <
    // '6', which is why fiveRanges lists the range at 60000 last.
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  TlsPeers peers_;
  testing::TempFolder temp_;
  // Trusted here by the variable; on Windows the fixture put the authority
  // in the system's root store.
  ScopedEnvironment trust_{"SSL_CERT_FILE", peers_.authorityFile()};
  // Cleared so that trust comes from SSL_CERT_FILE alone and the run does not depend on proxy
  // settings in the environment.
  ScopedEnvironment trustFolder_{"SSL_CERT_DIR", std::nullopt};
  ScopedEnvironment noProxy_{"https_proxy", std::nullopt};
  ScopedEnvironment noPlainProxy_{"http_proxy", std::nullopt};
};

TEST_F(HttpsDownloadTest, FiveRangesArriveIntactOverVerifiedConnections) {
  const std::size_t size = 300000;
  // 300000 bytes in five ranges of 60000 each: 0-59999, 60000-119999, and so on up to
  // 240000-299999.
  const std::vector<std::string> fiveRanges = {"bytes=0-59999", "bytes=120000-179999", "bytes=180000-239999",
                                               "bytes=240000-299999", "bytes=60000-119999"};
  struct Case {
    const char* name;
    Listener listener;
    const char* path;
    const char* host;
    bool byFolder;  // trusted through SSL_CERT_DIR instead of SSL_CERT_FILE
  } cases[] = {
      {"by name", Listener::Https, "/files/", "localhost", false},
      {"moved from http", Listener::Http, "/tohttps/", "localhost", false},
      {"by address", Listener::Https, "/files/", "127.0.0.1", false},
#ifndef _WIN32
      {"trusted by folder", Listener::Https, "/files/", "localhost", true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnvironment> file, folder;
    // Both optionals restore their variables when the iteration ends, so the next case is again
    // trusted by file.
    if (c.byFolder) {
      file.emplace("SSL_CERT_FILE", std::nullopt);
      folder.emplace("SSL_CERT_DIR", peers_.authorityFolder());
    }
    const std::string name = TlsPeers::UniqueName("pkg");
    peers_.Serve(name, PatternBytes(size));
    const std::string target = Target(name);
    ASSERT_EQ(Fetch(peers_.Url(c.listener, c.path + name, c.host), target), 1) << LN_LastSecureFailure();
    EXPECT_EQ(ReadFile(target), PatternBytes(size));
    EXPECT_FALSE(std::filesystem::exists(SegmentStateFile::PathFor(target)));
    // Waits for the log to catch up before the exact comparison below.
    EXPECT_TRUE(Eventually([&] { return RangesAsked(name).size() >= fiveRanges.size(); }));
    EXPECT_EQ(RangesAsked(name), fiveRanges);
    EXPECT_EQ(LN_LastSecureFailure(), "");
  }
}

TEST_F(HttpsDownloadTest, AServerThatCannotBeTrustedIsRefusedAndNothingComesOverPlainHttp) {
  struct Case {
    Listener listener;
    const char* path;
    std::string failure;  // LN_LastSecureFailure after the origin
  } cases[] = {
      {Listener::Untrusted, "/files/", "the certificate of localhost is not trusted: "},
      {Listener::OtherName, "/files/", "the certificate is not valid for the host name localhost"},
      {Listener::Https, "/downgrade/", "redirected to plain http (http://localhost:"},
  };
  for (const Case& c : cases) {
    const std::string name = TlsPeers::UniqueName("refused");
    peers_.Serve(name, PatternBytes(100000));
    const std::string url = peers_.Url(c.listener, c.path + name);
    SCOPED_TRACE(url);
    const std::string target = Target(name);
    EXPECT_EQ(Fetch(url, target), 0);
    const std::string origin = "https://localhost:" + std::to_string(peers_.Port(c.listener)) + ": ";
    EXPECT_TRUE(LN_LastSecureFailure().starts_with(origin + c.failure)) << LN_LastSecureFailure();
    EXPECT_FALSE(std::filesystem::exists(target));
    // With an untrusted or misnamed server, no line may name the file. After a downgrade, the only
    // line allowed is the 301 that pointed to plain http.
    ASSERT_TRUE(peers_.LoggedUpToNow());
    for (const auto& line : peers_.Requests(name)) {
      EXPECT_EQ(line.status, 301) << "only the redirect was asked for, never the file: " << line.uri;
    }
  }
}

// Stopped part-way, the download resumes over https where its ranges ended.
TEST_F(HttpsDownloadTest, AStoppedDownloadResumesWithOnlyTheMissingBytes) {
  const std::size_t size = 2000000;
  const std::string name = TlsPeers::UniqueName("big");
  peers_.Serve(name, PatternBytes(size));
  const std::string target = Target(name);
  // Runs on another thread so the test can watch the state file and stop the download part-way
  // through.
  auto first = std::async(std::launch::async, [&] { return Fetch(peers_.Url(Listener::Https, "/slow/" + name), target, 7); });
  // At least five blocks done means bytes are on disk before the stop, so there is something to
  // resume.
  ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) >= 5 * kBlockSize; }, std::chrono::seconds(30)));
  EXPECT_EQ(LN_Stop(7), 1);
  EXPECT_EQ(first.get(), kDownloadStopped);

  std::vector<SegmentRecord> records;
  ASSERT_TRUE(SegmentStateFile::Decode(ReadFile(SegmentStateFile::PathFor(target)), &records));
  ASSERT_EQ(records.size(), 5u);
  std::uint64_t kept = 0;
  for (const SegmentRecord& r : records) {
    EXPECT_EQ(r.protocol, Protocol::Https);
    kept += r.done;
  }
  // Some bytes must still be missing, or the second fetch would have nothing left to prove.
  ASSERT_LT(kept, size);
  // nginx logs a request when its connection ends.
  ASSERT_TRUE(Eventually([&] { return peers_.Requests(name).size() >= 6u; }));
  const std::size_t linesBefore = peers_.Requests(name).size();

  ASSERT_EQ(Fetch(peers_.Url(Listener::Https, "/files/" + name), target, 7), 1) << LN_LastSecureFailure();
  EXPECT_EQ(ReadFile(target), PatternBytes(size));
  // The resumed fetch may send exactly the bytes the state file lacked. Any more would mean a
  // range was fetched again, and any fewer would mean bytes were left out.
  const auto missing = static_cast<long long>(size - kept);
  EXPECT_TRUE(Eventually([&] { return peers_.RangedBytesSent(name, linesBefore) >= missing; }));
  EXPECT_EQ(peers_.RangedBytesSent(name, linesBefore), missing);
}

// A resume file whose ranges went over plain http is of another download:
// an https download starts afresh instead of trusting its bytes.
TEST_F(HttpsDownloadTest, ARangeRecordedOverPlainHttpIsNotResumedByAnHttpsDownload) {
  const std::size_t size = 300000;
  const std::string name = TlsPeers::UniqueName("plain");
  peers_.Serve(name, PatternBytes(size));
  const std::string target = Target(name);
  std::vector<SegmentRecord> records(5);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SegmentRecord& r = records[i];
    r.protocol = Protocol::Http;
    r.start = i * 60000;
    r.length = 60000;
    // Every record claims its whole range is done and the target holds only 'x' bytes, so a resume
    // that trusted these records would leave the file wrong.
    r.done = 60000;  // claims everything, over http
    r.host = "localhost";
    r.port = peers_.Port(Listener::Http);
    r.path = "/files/" + name;
  }
  testing::WriteFile(target, std::string(size, 'x'));
  testing::WriteFile(SegmentStateFile::PathFor(target), SegmentStateFile::Encode(records));

  ASSERT_EQ(Fetch(peers_.Url(Listener::Https, "/files/" + name), target), 1) << LN_LastSecureFailure();
  EXPECT_EQ(ReadFile(target), PatternBytes(size));
  EXPECT_TRUE(Eventually([&] { return RangesAsked(name).size() >= 5u; }));
  // Five new ranges after a state file that claimed all of them done shows the http records were
  // discarded.
  EXPECT_EQ(RangesAsked(name).size(), 5u) << "every range fetched again";
}

}  // namespace
}  // namespace update
