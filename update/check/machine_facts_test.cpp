// Cases that read the invented machine facts of the machine root: its
// machine.ini, registry files and drive folders.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/command_line.h"
#include "platform/system_info.h"
#include "platform/testing/run_program.h"
#include "update/check/check_codes.h"
#include "update/check/check_test_support.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using testing::BaseRequest;
using testing::CountStartingWith;
using testing::FeedbackTest;
using testing::LogCapture;
using testing::ReadFile;
using testing::ReferenceServer;
using testing::UpdateCheckTest;
using testing::WriteFileText;

// Local time as "YYYY-MM-DD HH:MM:SS", the form the cases write as showtime; 32 bytes hold its 19
// characters and the terminator.
std::string LocalTimeText(std::time_t t) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return text;
}

TEST_F(UpdateCheckTest, RequestFactsComeFromTheMachine) {
  // Any program with a version record stands in for the launcher; the
  // profile names launchers relative to the program's folder.
  const fs::path stamped = fs::path(root_) / "launcher.exe";
  fs::copy_file(std::string(EVRC_FOLDER) + "EVRC.dll", stamped);
  std::string error;
  ASSERT_EQ(platform::testing::RunProgram(STAMP_VERSION, {stamped.string(), "3.2.1.7"}, &error), 0) << error;
  // launcherExe keeps a const char* into this string, so stampedName must outlive the loop below.
  const std::string stampedName = fs::relative(stamped, GetAppDir()).string();
  struct Case {
    std::string machineIni, commandLine;
    bool versionedLauncher;
    std::string client, os, x86;
  };
  const Case cases[] = {
      {"[System]\nWindowsVersion=6.1\n", "update.exe /p2p", false, "0.0.0.1", "win7", "1"},
      {"[System]\nWindowsVersion=5.1\nWow64=1\n", "update.exe /filemissing", false, "0.0.0.1", "xp", "0"},
      {"[System]\nWindowsVersion=10.0\n", "update.exe", false, "0.0.0.1", "Unknown", "1"},
      {"", "update.exe", false, "0.0.0.1", "Unknown", "1"},
      {"", "update.exe /p2p", true, "3.2.1.7", "Unknown", "1"},
      {"", "update.exe /filemissing", true, "0.0.0.1", "Unknown", "1"},
      // The search runs in the line as received: another letter case is
      // not the switch here, so the launcher's version is sent.
      {"", "update.exe /FileMissing", true, "3.2.1.7", "Unknown", "1"},
  };
  // The profile points at a copy of the first edition, so setting launcherExe per case leaves the
  // edition table itself unchanged.
  Edition edition = Editions()[0];
  profile_.edition = &edition;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machineIni + c.commandLine);
    // Without a version resource the fallback client is sent.
    edition.launcherExe = c.versionedLauncher ? stampedName.c_str() : "no such launcher.exe";
    WriteRootFile("machine.ini", c.machineIni);
    UpdateCheckRequest r = BaseRequest();
    CompleteUpdateCheckRequest(&r, profile_, c.commandLine);
    EXPECT_EQ(r.client, c.client);
    EXPECT_EQ(r.os, c.os);
    EXPECT_EQ(r.x86, c.x86);
    EXPECT_EQ(r.productid, "1");
    // Each completed request must carry a check code equal to one recomputed from its final
    // fields.
    EXPECT_EQ(r.checkcode, UpdateCheckCode(r));
  }
}

TEST_F(UpdateCheckTest, OfferRulesForABuildOfTheNewGeneration) {
  const std::string regHeader =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "{66CFE21A-636F-441A-BE5D-13A4CE75F729}_is1]\r\n";
  // The value ends in an escaped backslash, naming a folder; the suite files below go to the
  // matching folder under drives/c.
  const std::string installed = regHeader + "\"InstallLocation\"=\"C:\\\\Program Files\\\\Zu V5\\\\\"\r\n";
  const std::string emptyLocation = regHeader + "\"InstallLocation\"=\"\"\r\n";
  const std::time_t now = std::time(nullptr);
  struct Case {
    const char* name;
    std::string version;
    uint32_t flags;
    std::string reg;
    const char* suiteFile;  // under the install location
    int frequency;
    std::string showtime;
    bool offered;
    bool v5Switch;
  };
  // Reading the rows: a 3.x version is offered without the V5 switch. For 5.x, ViRozaze.exe or
  // DoRevide.exe at the install location refuses the offer unless the file-missing flag is set,
  // while other.exe or an empty location does not. With nothing installed, the manual flag offers
  // at once. Otherwise frequency days (3 when -1) must have passed since showtime: 3 of 3 offers,
  // 4 of 5 does not, and an unreadable showtime offers.
  const Case cases[] = {
      {"generation 3", "3.2.0.0", kOptManual, installed, "ViRozaze.exe", 5, LocalTimeText(now), true, false},
      {"file missing", "5.0.0.0", kOptFileMissing, installed, "ViRozaze.exe", 5, LocalTimeText(now), true, true},
      {"V5 installed", "5.0.0.0", kOptManual, installed, "ViRozaze.exe", 5, "", false, false},
      {"V5 main program", "5.0.0.0", 0, installed, "DoRevide.exe", 0, "", false, false},
      {"location without V5", "5.0.0.0", 0, installed, "other.exe", 0, "", true, true},
      {"empty location", "5.0.0.0", 0, emptyLocation, nullptr, 0, "", true, true},
      {"manual", "5.0.0.0", kOptManual, "", nullptr, 5, LocalTimeText(now), true, true},
      {"default 3 days, 2 passed", "5.0.0.0", 0, "", nullptr, -1, LocalTimeText(now - 2 * 86400), false, false},
      {"default 3 days, 3 passed", "5.0.0.0", 0, "", nullptr, -1, LocalTimeText(now - 3 * 86400), true, true},
      {"5 days, 4 passed", "5.0.0.0", 0, "", nullptr, 5, LocalTimeText(now - 4 * 86400), false, false},
      {"unreadable showtime", "5.0.0.0", 0, "", nullptr, 5, "yesterday", true, true},
  };
  profile_.updateDeployFile = (fs::path(root_) / "docs/Zu ZE Zivud/Config/update_deploy.ini").string();
  for (const Case& c : cases) {
    // Each row starts from empty drives and docs folders, so files from an earlier row cannot
    // change its outcome.
    fs::remove_all(fs::path(root_) / "drives");
    fs::remove_all(fs::path(root_) / "docs");
    fs::create_directories(fs::path(root_) / "drives/c");
    WriteRootFile("registry/HKLM.reg", c.reg);
    if (c.suiteFile) WriteFileText(fs::path(root_) / "drives/c/Program Files/Zu V5" / c.suiteFile, "exe");
    // A row with no showtime writes no deploy file at all.
    if (!c.showtime.empty()) WriteFileText(profile_.updateDeployFile, "[update]\r\nshowtime=" + c.showtime + "\r\n");
    options_.bits = c.flags;
    manifest_.versionCode = c.version;
    manifest_.frequency = c.frequency;
    LogCapture log;
    EXPECT_EQ(ShouldOfferUpdate(profile_, manifest_, options_), c.offered) << c.name;
    EXPECT_EQ(options_.Has(kOptUpdateToV5), c.v5Switch) << c.name;
    const auto lines = log.Messages();
    // Rows named "V5…" must log the V5 refusal line once; other refused rows must log each of the
    // two not-yet-time lines once.
    if (std::string(c.name).starts_with("V5")) {
      EXPECT_EQ(CountStartingWith(lines, "V5存在且不是V3包的话，不更新"), 1u) << c.name;
    } else if (!c.offered) {
      EXPECT_EQ(CountStartingWith(lines, "未到下次弹出时间"), 1u) << c.name;
      EXPECT_EQ(CountStartingWith(lines, "未到下次显示时间"), 1u) << c.name;
    }
  }
}

TEST_F(FeedbackTest, ServerReceivesTheExactUnescapedBodyAndVerifiesItsCheckCode) {
  ReferenceServer server(fs::path(root_) / "server");
  ASSERT_TRUE(server.running());
  profile_.serverHost = server.hostPort();
  LogCapture log;
  ::testing::internal::CaptureStdout();

  // The info holds '&' and '=' and is sent as it is, so the server's stored line must equal the
  // body rebuilt below character for character.
  EXPECT_EQ(SendFeedback(profile_, manifest_, "1", "MD5 Error", "info:[server_md5=a&b=c]"), 1);

  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The builder appends "|mac:" with each adapter address preceded by three spaces, then "|" and
  // this process's own command line.
  const std::string info = "info:[server_md5=a&b=c]|mac:   001A-2B3C-4D5E   AABB-CCDD-EE0F|" +
                           platform::JoinCommandLine(platform::ProcessArguments());
  const std::string client = "1||3.1.0.0|";  // no version resources beside the test program
  FeedbackReport fields;
  fields.code = "1";
  fields.msg = "MD5 Error";
  fields.client = client;
  fields.os = "6.1  Service Pack 1";
  fields.x86 = "1";
  // Only the fields the check code covers are set; info and Pcsuitelang stay empty, which the code
  // ignores, and Clienttype is empty in the real report too.
  const std::string code = FeedbackCheckCode(fields);
  const std::string body = "code=1&msg=MD5 Error&info=" + info + "&infolength=" + std::to_string(info.size()) +
                           "&client=" + client + "&os=6.1  Service Pack 1&x86=1&Pcsuitelang=ZH-CN" +
                           "&Clienttype=&checkcode=" + code;
  EXPECT_EQ(ReadFile(server.root() / "feedback.log"), body + "\n");
  EXPECT_EQ(server.Counters()["rejected"], 0);
  EXPECT_EQ(log.Messages().at(0), "发送反馈，内容：" + body);
  // One enumeration line, then a reset and a status line for each of the two adapters, then the
  // server's answer.
  EXPECT_EQ(printed,
            "The NCBENUM return code is:    0x0 \n"
            "The NCBRESET return code is:0x0 \nThe NCBASTAT return code is: 0x0 \n"
            "The NCBRESET return code is:0x0 \nThe NCBASTAT return code is: 0x0 \n"
            "OK\r\n\n");
}

TEST_F(FeedbackTest, NoAdaptersLeaveAnEmptyListAndNoVersionAnEmptyOs) {
  WriteRootFile("machine.ini", "[Network]\nAdapters=\n");
  ::testing::internal::CaptureStdout();
  const FeedbackReport r = BuildFeedbackReport(profile_, manifest_, "1", "Update Fail", "info:[]", "update.exe /p2p");
  // With an empty Adapters value only the enumeration line is printed, and "mac:" has nothing
  // after it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "The NCBENUM return code is:    0x0 \n");
  EXPECT_EQ(r.info, "info:[]|mac:|update.exe /p2p");
  EXPECT_EQ(r.infolength, r.info.size());
  EXPECT_EQ(r.os, "");
  EXPECT_EQ(r.Clienttype, "");
}

}  // namespace
}  // namespace update
