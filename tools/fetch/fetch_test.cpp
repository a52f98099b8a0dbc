// The fetch tool as a user runs it: exit codes, progress, and a download
// killed at any moment that resumes to the right file.
#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/tls_peers.h"
#include "update/download/testing/download_bytes.h"
#include "update/download/testing/download_peers.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::Eventually;
using platform::testing::ReadFile;
using platform::testing::TlsPeers;
using update::testing::DoneInStateFile;
using update::testing::NginxPeer;
using update::testing::PatternBytes;
using update::testing::ProxyPeer;
using update::testing::TempFolder;

// The exit code of one fetch run and its collected output, with each line ended by '\n'.
struct FetchRun {
  int code;
  std::string output;
};

// Runs the program to its end; env holds extra "name=value" entries for the child.
FetchRun Fetch(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  ChildProcess child(FETCH_PROGRAM, args, env);
  std::string line, all;
  while (child.ReadLine(&line, 60000)) all += line + "\n";
  return {child.Wait(), all};
}

// Each test gets a fresh temporary folder and its own nginx serving from it; a failed start stops
// the test in SetUp.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx_ = std::make_unique<NginxPeer>(temp_.path() / "nginx");
    ASSERT_EQ(nginx_->error(), "");
  }
  // Downloads go to an "out" folder under the temporary one, so their resume files land there too.
  std::string Target(const std::string& name) const { return (temp_.path() / "out" / name).string(); }

  TempFolder temp_;
  // Destroyed before temp_, the owner of the folder it serves from, because members are destroyed
  // in reverse order.
  std::unique_ptr<NginxPeer> nginx_;
};

// Only the argument checks run here, so no server is needed and this is a plain TEST.
TEST(FetchArgumentsTest, HelpSaysWhatTheExitCodesMeanAndBadArgumentsGiveTwo) {
  FetchRun help = Fetch({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("usage: fetch URL -o PATH"), std::string::npos);
  EXPECT_NE(help.output.find("130 interrupted"), std::string::npos);
  // These are: nothing; a URL without -o; -o without a URL; -o with no value; and an unknown flag
  // after a complete command.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"http://h/x"}, {"-o", "/tmp/x"}, {"http://h/x", "-o"}, {"http://h/x", "-o", "a", "--bogus"}}) {
    EXPECT_EQ(Fetch(args).code, 2);
  }
}

TEST_F(FetchTest, ADownloadEndsWithZeroAndAFailureWithOneAndTheStatus) {
  // 70000 bytes is above the 51199-byte threshold in the usage text, so the download is split
  // across connections.
  nginx_->Serve("pkg.bin", PatternBytes(70000));
  FetchRun ok = Fetch({nginx_->Url("/files/pkg.bin"), "-o", Target("pkg.bin")});
  EXPECT_EQ(ok.code, 0) << ok.output;
  // One of the progress lines must show the whole file as received.
  EXPECT_NE(ok.output.find("100%  70000/70000 bytes"), std::string::npos) << ok.output;
  EXPECT_EQ(ReadFile(Target("pkg.bin")), PatternBytes(70000));
  FetchRun missing = Fetch({nginx_->Url("/files/none.bin"), "-o", Target("none.bin")});
  EXPECT_EQ(missing.code, 1);
  // The missing file's 404 must appear as the last HTTP status, with exit 1.
  EXPECT_NE(missing.output.find("last HTTP status 404"), std::string::npos) << missing.output;
}

TEST_F(FetchTest, AKilledDownloadResumesWithoutFetchingKeptBytesAgain) {
  // Served from /slow/ while the kills happen, and from /files/ for the final run.
  const std::size_t size = 3000000;
  nginx_->Serve("big.bin", PatternBytes(size));
  const std::string target = Target("big.bin");
  constexpr std::size_t kRequestsPerRun = 6;  // the size probe and five ranges
  std::size_t runs = 0;
  // Killed three times, each run resuming the one before.
  for (std::uint64_t killAt : {300000u, 900000u, 1500000u}) {
    ChildProcess child(FETCH_PROGRAM, {nginx_->Url("/slow/big.bin"), "-o", target});
    ++runs;
    // DoneInStateFile reads how many bytes the resume file beside the target records as done; each
    // wait is allowed 20 seconds.
    ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) >= killAt; }, std::chrono::seconds(20)));
    child.Terminate();
    // A killed run must end with the terminated code, not a code of its own.
    EXPECT_EQ(child.Wait(), ChildProcess::kTerminatedExitCode);
  }
  const std::uint64_t kept = DoneInStateFile(target);
  ASSERT_LT(kept, size);
  // Three runs of six requests each make eighteen log lines. Waiting for all of them keeps late
  // lines from the killed runs from being counted as part of the resumed run.
  ASSERT_TRUE(Eventually([&] { return nginx_->AccessLog().size() >= runs * kRequestsPerRun; }));
  const std::size_t linesBefore = nginx_->AccessLog().size();

  FetchRun again = Fetch({nginx_->Url("/files/big.bin"), "-o", target});
  EXPECT_EQ(again.code, 0) << again.output;
  EXPECT_EQ(ReadFile(target), PatternBytes(size));
  // For example, if 1600000 of the 3000000 bytes were kept, the resumed run must fetch exactly
  // 1400000 ranged bytes; more would mean kept bytes were fetched again.
  const auto missing = static_cast<long long>(size - kept);
  // Waits until nginx has logged at least that much, then requires the exact amount.
  EXPECT_TRUE(Eventually([&] { return nginx_->RangedBytesSent(linesBefore) >= missing; }));
  EXPECT_EQ(nginx_->RangedBytesSent(linesBefore), missing);
}

TEST_F(FetchTest, AnInterruptedDownloadEndsWith130AndKeepsItsResumeFile) {
  nginx_->Serve("big.bin", PatternBytes(3000000));
  const std::string target = Target("big.bin");
  ChildProcess child(FETCH_PROGRAM, {nginx_->Url("/slow/big.bin"), "-o", target});
  // Waits only for some progress, so the stop arrives in the middle of the download.
  ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) > 0; }, std::chrono::seconds(20)));
  child.RequestStop();  // Ctrl+C and a termination request take one path
  std::string line, all;
  while (child.ReadLine(&line)) all += line + "\n";
  EXPECT_EQ(child.Wait(), 130) << all;
  EXPECT_NE(all.find("interrupted"), std::string::npos);
  // After an orderly stop the resume file still records the progress made.
  EXPECT_GT(DoneInStateFile(target), 0u);
}

// Through the user's proxy (a real tinyproxy): absolute-form requests with
// their ranges, resumed after a kill like a direct download.
TEST_F(FetchTest, ThroughTheUsersProxyAKilledDownloadResumes) {
  ProxyPeer proxy(temp_.path() / "proxy");
  ASSERT_EQ(proxy.error(), "");
  // Emptying no_proxy keeps localhost from being exempt whatever the test's own environment holds,
  // so every request goes through the proxy.
  const std::vector<std::string> env = {"http_proxy=" + proxy.Url(), "no_proxy="};
  const std::size_t size = 3000000;
  nginx_->Serve("big.bin", PatternBytes(size));
  const std::string target = Target("big.bin");
  {
    ChildProcess child(FETCH_PROGRAM, {nginx_->Url("/slow/big.bin"), "-o", target}, env);
    // Waits for 600000 done bytes, so that several ranges are under way when the kill comes.
    ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) >= 600000; }, std::chrono::seconds(20)));
    child.Terminate();
    child.Wait();
  }
  const std::uint64_t kept = DoneInStateFile(target);
  // The proxy ends its upstream connections only when it notices the client
  // is gone; wait until nginx has logged every request the proxy passed on.
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The requests the proxy passed on in absolute form; at least six means that one run's size
  // probe and five ranges went through it.
  const std::size_t passedOn = count(proxy.Log(), "GET " + nginx_->Url("/slow/big.bin") + " ");
  ASSERT_GE(passedOn, 6u);
  // Equality, not at-least: nginx must have logged exactly the requests the proxy forwarded before
  // the new lines are counted.
  ASSERT_TRUE(Eventually([&] {
    std::size_t logged = 0;
    for (const auto& line : nginx_->AccessLog()) logged += line.uri == "/slow/big.bin";
    return logged == passedOn;
  }));
  const std::size_t linesBefore = nginx_->AccessLog().size();
  FetchRun again = Fetch({nginx_->Url("/files/big.bin"), "-o", target}, env);
  EXPECT_EQ(again.code, 0) << again.output;
  EXPECT_EQ(ReadFile(target), PatternBytes(size));
  const auto missing = static_cast<long long>(size - kept);
  EXPECT_TRUE(Eventually([&] { return nginx_->RangedBytesSent(linesBefore) >= missing; }));
  EXPECT_EQ(nginx_->RangedBytesSent(linesBefore), missing) << "kept ranges are not fetched again";
  // The resumed run went through the proxy too, as an absolute-form HTTP/1.1 request.
  EXPECT_NE(proxy.Log().find("GET " + nginx_->Url("/files/big.bin") + " HTTP/1.1"), std::string::npos)
      << proxy.Log();
}

TEST_F(FetchTest, ProxyRulesDecideTheRouteAndARefusalOrAnFtpUrlFailsClearly) {
  nginx_->Serve("pkg.bin", PatternBytes(70000));
  // This proxy refuses the request, and fetch must report the refusal as status 403 with exit 1.
  ProxyPeer refusing(temp_.path() / "refusing", "10.9.9.9");
  ASSERT_EQ(refusing.error(), "");
  FetchRun refused = Fetch({nginx_->Url("/files/pkg.bin"), "-o", Target("a.bin")}, {"http_proxy=" + refusing.Url()});
  EXPECT_EQ(refused.code, 1) << refused.output;
  EXPECT_NE(refused.output.find("last HTTP status 403"), std::string::npos) << refused.output;

  // no_proxy lists the host: the (refusing) proxy is never asked.
  const std::string before = refusing.Log();
  FetchRun bypassed = Fetch({nginx_->Url("/files/pkg.bin"), "-o", Target("b.bin")},
                            {"http_proxy=" + refusing.Url(), "no_proxy=localhost,127.0.0.1"});
  EXPECT_EQ(bypassed.code, 0) << bypassed.output;
  EXPECT_EQ(ReadFile(Target("b.bin")), PatternBytes(70000));
  // An unchanged log shows the refusing proxy was never contacted.
  EXPECT_EQ(refusing.Log(), before);

  // With ftp_proxy set and no_proxy empty, fetch must fail and say that FTP cannot take the HTTP
  // proxy.
  FetchRun ftp = Fetch({"ftp://127.0.0.1:2121/pkg.bin", "-o", Target("c.bin")},
                       {"ftp_proxy=" + refusing.Url(), "no_proxy="});
  EXPECT_EQ(ftp.code, 1);
  EXPECT_NE(ftp.output.find("FTP cannot go through the HTTP proxy"), std::string::npos) << ftp.output;
}

// https from the run's peers (nginx with a test authority, trusted through
// SSL_CERT_FILE in the program's environment).
class FetchHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(peers_.error(), ""); }
  std::string Target(const std::string& name) const { return (temp_.path() / "out" / name).string(); }
  std::vector<std::string> Env(const std::string& httpsProxy = "") const {
    // Trusts only the test authority, because SSL_CERT_DIR is emptied. http_proxy and no_proxy are
    // emptied so that the test's environment cannot change the route. https_proxy takes the given
    // proxy, or none.
    return {"SSL_CERT_FILE=" + peers_.authorityFile(), "SSL_CERT_DIR=", "https_proxy=" + httpsProxy,
            "http_proxy=", "no_proxy="};
  }
  std::string Url(const std::string& path) const { return peers_.Url(TlsPeers::Listener::Https, path); }

  TlsPeers peers_;
  TempFolder temp_;
};

TEST_F(FetchHttpsTest, AKilledDownloadResumesOverHttpsWithoutFetchingKeptBytesAgain) {
  const std::size_t size = 3000000;
  // A name of this test's own, so the request counts for it are not mixed with other tests using
  // the same peers.
  const std::string name = TlsPeers::UniqueName("big");
  peers_.Serve(name, PatternBytes(size));
  const std::string target = Target(name);
  constexpr std::size_t kRequestsPerRun = 6;  // the size probe and five ranges
  std::size_t runs = 0;
  for (std::uint64_t killAt : {300000u, 1200000u}) {
    ChildProcess child(FETCH_PROGRAM, {Url("/slow/" + name), "-o", target}, Env());
    ++runs;
    ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) >= killAt; }, std::chrono::seconds(30)));
    child.Terminate();  // SIGKILL
    EXPECT_EQ(child.Wait(), ChildProcess::kTerminatedExitCode);
  }
  const std::uint64_t kept = DoneInStateFile(target);
  ASSERT_LT(kept, size);
  // Two runs of six requests each make twelve, all logged before the count is taken.
  ASSERT_TRUE(Eventually([&] { return peers_.Requests(name).size() >= runs * kRequestsPerRun; }));
  const std::size_t linesBefore = peers_.Requests(name).size();

  FetchRun again = Fetch({Url("/files/" + name), "-o", target}, Env());
  EXPECT_EQ(again.code, 0) << again.output;
  EXPECT_EQ(ReadFile(target), PatternBytes(size));
  const auto missing = static_cast<long long>(size - kept);
  EXPECT_TRUE(Eventually([&] { return peers_.RangedBytesSent(name, linesBefore) >= missing; }));
  EXPECT_EQ(peers_.RangedBytesSent(name, linesBefore), missing);
}

// Through the user's proxy (a real tinyproxy) https asks for a tunnel per
// connection and speaks TLS with the server inside it; the proxy never sees
// a request. A kill in between resumes like a direct download.
TEST_F(FetchHttpsTest, ThroughTheUsersProxyHttpsTravelsInTunnelsAndResumes) {
  ProxyPeer proxy(temp_.path() / "proxy");
  ASSERT_EQ(proxy.error(), "");
  const std::size_t size = 3000000;
  const std::string name = TlsPeers::UniqueName("tunneled");
  peers_.Serve(name, PatternBytes(size));
  const std::string target = Target(name);
  {
    ChildProcess child(FETCH_PROGRAM, {Url("/slow/" + name), "-o", target}, Env(proxy.Url()));
    ASSERT_TRUE(Eventually([&] { return DoneInStateFile(target) >= 600000; }, std::chrono::seconds(30)));
    child.Terminate();
    child.Wait();
  }
  const std::uint64_t kept = DoneInStateFile(target);
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Each connection through the proxy opens with a CONNECT to the https port; the trailing space
  // keeps a longer port number from matching.
  const std::string tunnel = "CONNECT localhost:" + std::to_string(peers_.Port(TlsPeers::Listener::Https)) + " ";
  const std::size_t tunnels = count(proxy.Log(), tunnel);
  // At least one tunnel for each of a run's six requests.
  ASSERT_GE(tunnels, 6u) << proxy.Log();
  // The proxy ends its upstream connections only when it notices the client
  // is gone; wait until nginx has logged every request the tunnels carried.
  ASSERT_TRUE(Eventually([&] { return peers_.Requests(name).size() == tunnels; }));
  const std::size_t linesBefore = peers_.Requests(name).size();

  FetchRun again = Fetch({Url("/files/" + name), "-o", target}, Env(proxy.Url()));
  EXPECT_EQ(again.code, 0) << again.output;
  EXPECT_EQ(ReadFile(target), PatternBytes(size));
  const auto missing = static_cast<long long>(size - kept);
  EXPECT_TRUE(Eventually([&] { return peers_.RangedBytesSent(name, linesBefore) >= missing; }));
  EXPECT_EQ(peers_.RangedBytesSent(name, linesBefore), missing) << "kept ranges are not fetched again";
  // The resumed run opened tunnels of its own, so the count grew.
  EXPECT_GT(count(proxy.Log(), tunnel), tunnels);
  // Requests travel encrypted inside the tunnels, so the file's name never reaches the proxy's
  // log.
  EXPECT_EQ(proxy.Log().find(name), std::string::npos) << "the proxy saw no request, only tunnels";
}

TEST_F(FetchHttpsTest, ARefusedCertificateFailsWithTheReason) {
  using Listener = TlsPeers::Listener;
  const std::string name = TlsPeers::UniqueName("refused");
  peers_.Serve(name, PatternBytes(70000));
  // A listener whose certificate must be refused, and the start of the reason fetch must print.
  struct Case {
    Listener listener;
    std::string reason;
  } cases[] = {
      {Listener::Untrusted, "the certificate of localhost is not trusted: "},
      {Listener::OtherName, "the certificate is not valid for the host name localhost"},
  };
  for (const Case& c : cases) {
    const std::string url = peers_.Url(c.listener, "/files/" + name);
    FetchRun refused = Fetch({url, "-o", Target(name)}, Env());
    EXPECT_EQ(refused.code, 1) << refused.output;
    const std::string said = "fetch: failed: https://localhost:" + std::to_string(peers_.Port(c.listener)) + ": " +
                             c.reason;
    EXPECT_NE(refused.output.find(said), std::string::npos) << refused.output;
  }
  // Waits until the peers have logged everything, so an empty request list shows that no HTTP
  // request followed either refusal.
  ASSERT_TRUE(peers_.LoggedUpToNow());
  EXPECT_TRUE(peers_.Requests(name).empty());
}

}  // namespace
