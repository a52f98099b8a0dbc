/*
 * Tests feedback reporting against a reference server that checks each report's check code.
 * SendFeedback builds a report from the profile, the manifest, the machine facts in the temp
 * root's machine.ini and the test program's own command line, then posts it. The tests expect it
 * to return 1 even when posting fails. The other tests call BuildFeedbackReport,
 * FeedbackCheckCode, FeedbackBody and PostForm one at a time, to pin the body's field order, what
 * the check code covers and what lands on standard output.
 */
#include "update/config/feedback.h"

#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "platform/system_info.h"
#include "platform/testdata/temp_machine_root.h"
#include "update/config/check_test_support.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;
using testing::ReadFileText;
using testing::ReferenceServer;
using testing::UnreachableHostPort;

class FeedbackTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    WriteRootFile("machine.ini",
                  "[System]\nWindowsVersion=6.1\nServicePack=Service Pack 1\n"
                  "[Network]\nAdapters=00-1a-2B-3c-4D-5e, AA:BB:CC:DD:EE:0F\n");
    // The language ends up in the body as Pcsuitelang.
    profile_.langType = "ZH-CN";  // edition 1 by default
    manifest_.versionCode = "3.1.0.0";
  }
  ProductProfile profile_;
  UpdateManifest manifest_;
};

TEST_F(FeedbackTest, ServerReceivesTheExactUnescapedBodyAndVerifiesItsCheckCode) {
  ReferenceServer server(fs::path(root_) / "server");
  ASSERT_TRUE(server.running());
  profile_.serverHost = server.hostPort();
  LogCapture log;
  ::testing::internal::CaptureStdout();

  EXPECT_EQ(SendFeedback(profile_, manifest_, "1", "MD5 Error", "info:[server_md5=a&b=c]"), 1);

  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The info text is the caller's info, then "|mac:" and the adapter list, then '|' and the
  // process's joined arguments.
  const std::string info = "info:[server_md5=a&b=c]|mac:   001A-2B3C-4D5E   AABB-CCDD-EE0F|" +
                           platform::JoinCommandLine(platform::ProcessArguments());
  const std::string client = "1||3.1.0.0|";  // no version resources beside the test program
  FeedbackReport fields;
  fields.code = "1";
  fields.msg = "MD5 Error";
  fields.client = client;
  // The os field joins WindowsVersion and ServicePack with two spaces.
  fields.os = "6.1  Service Pack 1";
  fields.x86 = "1";
  const std::string code = FeedbackCheckCode(fields);
  // '&', '=' and spaces inside info stay unescaped, and infolength is the byte count of info.
  const std::string body = "code=1&msg=MD5 Error&info=" + info + "&infolength=" + std::to_string(info.size()) +
                           "&client=" + client + "&os=6.1  Service Pack 1&x86=1&Pcsuitelang=ZH-CN" +
                           "&Clienttype=&checkcode=" + code;
  // The server's log holds the body byte for byte, so any escaping on the way would make this
  // fail.
  EXPECT_EQ(ReadFileText(server.root() / "feedback.log"), body + "\n");
  EXPECT_EQ(server.Counters()["rejected"], 0);
  EXPECT_EQ(log.Messages().at(0), "发送反馈，内容：" + body);
  // One NCBENUM line, then an NCBRESET/NCBASTAT pair for each of the two adapters, then the
  // server's OK reply.
  EXPECT_EQ(printed,
            "The NCBENUM return code is:    0x0 \n"
            "The NCBRESET return code is:0x0 \nThe NCBASTAT return code is: 0x0 \n"
            "The NCBRESET return code is:0x0 \nThe NCBASTAT return code is: 0x0 \n"
            "OK\r\n\n");
}

TEST_F(FeedbackTest, ATamperedReportIsRefusedAndPostFormSaysSo) {
  ReferenceServer server(fs::path(root_) / "server");
  ASSERT_TRUE(server.running());
  // The sixth argument stands in for the command line appended to info.
  FeedbackReport report = BuildFeedbackReport(profile_, manifest_, "0", "Update Success", "info:[x]", "update.exe");
  report.checkcode = FeedbackCheckCode(report);
  // The code was made from "Update Success", so it no longer matches the body.
  report.msg = "Update Fail";  // changed after the code was made
  ::testing::internal::CaptureStdout();
  // PostForm gives 0 when the server refuses the report.
  EXPECT_EQ(PostForm(server.hostPort(), kFeedbackPath, FeedbackBody(report)), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(server.root() / "feedback.log"));
  EXPECT_EQ(server.Counters()["rejected"], 1);
}

TEST_F(FeedbackTest, UnreachableOrMissingHostGivesZeroAndTheErrorOnStandardOutput) {
  // A host:port that nothing answers on, derived from a fresh server folder.
  const std::string hostPort = UnreachableHostPort(fs::path(root_) / "server");
  ASSERT_FALSE(hostPort.empty());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(PostForm(hostPort, kFeedbackPath, "code=0"), 0);
  // An empty host also gives 0 and prints an error rather than throwing.
  EXPECT_EQ(PostForm("", kFeedbackPath, "code=0"), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(printed.empty());
  // Both failures together stay within 201 printed bytes.
  EXPECT_LE(printed.size(), 201u);
  // A lost report never stops the flow.
  profile_.serverHost = hostPort;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SendFeedback(profile_, manifest_, "1", "LT_NET_DOWN_FAIL", "info:[]"), 1);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(FeedbackTest, CheckCodeIgnoresInfoAndLanguageButNotTheRest) {
  const FeedbackReport base = BuildFeedbackReport(profile_, manifest_, "0", "Update Success", "info:[a]", "u");
  FeedbackReport other = base;
  other.info = "info:[b]";
  // "info:[b]" is 8 bytes, so infolength stays consistent with the changed info.
  other.infolength = 8;
  other.Pcsuitelang = "EN-US";
  EXPECT_EQ(FeedbackCheckCode(other), base.checkcode);
  using Field = std::string FeedbackReport::*;
  // Appending "1" to any covered field must change the code.
  for (Field f : {&FeedbackReport::code, &FeedbackReport::msg, &FeedbackReport::os, &FeedbackReport::x86,
                  &FeedbackReport::client, &FeedbackReport::Clienttype}) {
    FeedbackReport changed = base;
    changed.*f += "1";
    EXPECT_NE(FeedbackCheckCode(changed), base.checkcode);
  }
}

TEST_F(FeedbackTest, NoAdaptersLeaveAnEmptyListAndNoVersionAnEmptyOs) {
  // With no [System] section the os field is empty, and the empty adapter list prints no
  // NCBRESET/NCBASTAT pair.
  WriteRootFile("machine.ini", "[Network]\nAdapters=\n");
  ::testing::internal::CaptureStdout();
  const FeedbackReport r = BuildFeedbackReport(profile_, manifest_, "1", "Update Fail", "info:[]", "update.exe /p2p");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "The NCBENUM return code is:    0x0 \n");
  // With no adapters, "mac:" is followed directly by the '|' separator.
  EXPECT_EQ(r.info, "info:[]|mac:|update.exe /p2p");
  EXPECT_EQ(r.infolength, r.info.size());
  EXPECT_EQ(r.os, "");
  EXPECT_EQ(r.Clienttype, "");
}

}  // namespace
}  // namespace update
