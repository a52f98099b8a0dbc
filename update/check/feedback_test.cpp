/*
 * Cases for posting update-outcome reports. A reference server refuses a report whose check code
 * no longer matches its fields, and PostForm then returns 0. An unreachable or empty host also
 * makes PostForm return 0 and print its error, while SendFeedback still returns 1. An https
 * address succeeds only when the listener's certificate is trusted. The check code covers code,
 * msg, os, x86, client and Clienttype, and leaves out info, infolength and Pcsuitelang.
 */
#include "update/check/feedback.h"

#include <gtest/gtest.h>

#include "platform/testing/environment.h"
#include "platform/testing/tls_peers.h"
#include "update/check/check_test_support.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;
using testing::ReadFile;
using testing::ReferenceServer;
using testing::FeedbackTest;
using testing::UnreachableHostPort;

// The code is made while msg is "Update Success", but the body sends "Update Fail", so the
// server's recomputed code differs; it writes no feedback.log and counts one rejection, and
// PostForm, getting no 200, returns 0.
TEST_F(FeedbackTest, ATamperedReportIsRefusedAndPostFormSaysSo) {
  ReferenceServer server(fs::path(root_) / "server");
  ASSERT_TRUE(server.running());
  FeedbackReport report = BuildFeedbackReport(profile_, manifest_, "0", "Update Success", "info:[x]", "update.exe");
  report.checkcode = FeedbackCheckCode(report);
  report.msg = "Update Fail";  // changed after the code was made
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(PostForm(server.hostPort(), kFeedbackPath, FeedbackBody(report)), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(server.root() / "feedback.log"));
  EXPECT_EQ(server.Counters()["rejected"], 1);
}

TEST_F(FeedbackTest, UnreachableOrMissingHostGivesZeroAndTheErrorOnStandardOutput) {
  const std::string hostPort = UnreachableHostPort(fs::path(root_) / "server");
  ASSERT_FALSE(hostPort.empty());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(PostForm(hostPort, kFeedbackPath, "code=0"), 0);
  EXPECT_EQ(PostForm("", kFeedbackPath, "code=0"), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(printed.empty());
  EXPECT_LE(printed.size(), 201u);
  // A lost report never stops the flow.
  profile_.serverHost = hostPort;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SendFeedback(profile_, manifest_, "1", "LT_NET_DOWN_FAIL", "info:[]"), 1);
  ::testing::internal::GetCapturedStdout();
}

// The server of a Servers.ini "https://" address hears reports over https,
// and only when its certificate holds.
TEST_F(FeedbackTest, AnHttpsServerGetsTheReportOverAVerifiedConnection) {
  using Listener = platform::testing::TlsPeers::Listener;
  platform::testing::TlsPeers peers;
  ASSERT_EQ(peers.error(), "");
  // The test authority's file is the trust store and no https proxy is set, so both connections go
  // straight to the local listeners; the Untrusted listener's certificate fails verification, as
  // the expected message shows.
  platform::testing::ScopedEnvironment trust("SSL_CERT_FILE", peers.authorityFile());
  platform::testing::ScopedEnvironment noProxy("https_proxy", std::nullopt);
  const std::string https = "https://localhost:" + std::to_string(peers.Port(Listener::Https));
  const std::string untrusted = "https://localhost:" + std::to_string(peers.Port(Listener::Untrusted));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(PostForm(https, kFeedbackPath, "code=0"), 1);
  EXPECT_EQ(PostForm(untrusted, kFeedbackPath, "code=0"), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("received"), std::string::npos) << printed;
  EXPECT_NE(printed.find("the certificate of localhost is not trusted: "), std::string::npos) << printed;
}

TEST_F(FeedbackTest, CheckCodeIgnoresInfoAndLanguageButNotTheRest) {
  const FeedbackReport base = BuildFeedbackReport(profile_, manifest_, "0", "Update Success", "info:[a]", "u");
  FeedbackReport other = base;
  other.info = "info:[b]";
  other.infolength = 8;
  other.Pcsuitelang = "EN-US";
  // Equal to base.checkcode even after info, infolength and Pcsuitelang change, which also shows
  // that BuildFeedbackReport already filled checkcode.
  EXPECT_EQ(FeedbackCheckCode(other), base.checkcode);
  using Field = std::string FeedbackReport::*;
  for (Field f : {&FeedbackReport::code, &FeedbackReport::msg, &FeedbackReport::os, &FeedbackReport::x86,
                  &FeedbackReport::client, &FeedbackReport::Clienttype}) {
    FeedbackReport changed = base;
    // Appending "1" to each covered field in turn must change the code; any field dropped from the
    // hash would fail here.
    changed.*f += "1";
    EXPECT_NE(FeedbackCheckCode(changed), base.checkcode);
  }
}

}  // namespace
}  // namespace update
