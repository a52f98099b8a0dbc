/*
 * Tests the update check from request to offer. A request's seven fields get an MD5 check code and
 * are placed unescaped into the check address. CheckForUpdate sends that address to a reference
 * server, whose releases are published by running the server command, and parses the answer into
 * an UpdateManifest. ParseManifest and LoadManifestFromFile are also exercised on literal text and
 * files. ShouldOfferUpdate then decides from the manifest, the registry, the suite's files and the
 * stored show time whether to prompt, and may set the V5 option bit.
 */
#include "update/config/update_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>

#include "common/md5.h"
#include "platform/registry.h"
#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/run_program.h"
#include "update/config/check_codes.h"
#include "update/config/check_test_support.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;
using testing::ReadFileText;
using testing::ReferenceServer;
using testing::UnreachableHostPort;
using testing::RunServerCommand;
using testing::WriteFileText;

// The check code is computed last so that it matches the fields; a test that changes a field
// afterwards must recompute it or get a rejected request.
UpdateCheckRequest BaseRequest() {
  UpdateCheckRequest r;
  r.client = "3.0.0.0";
  r.os = "win7";
  r.x86 = "1";
  r.downType = "0";
  r.pcsuitelang = "ZH-CN";
  r.clienttype = "3.x";
  r.productid = "1";
  r.checkcode = UpdateCheckCode(r);
  return r;
}

// Counts log messages with a prefix; the log lines have no time stamps here.
size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

class UpdateCheckTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    profile_.langType = "ZH-CN";  // edition 1 by default
  }

  // Publishes a release of edition 1 made from a small folder.
  void Publish(const std::string& version, std::vector<std::string> extra = {}) {
    // Each release gets its own folder holding a setup file and a 2000-byte file, which the
    // publish command packages for edition 1.
    const fs::path folder = fs::path(root_) / ("release-" + version);
    WriteFileText(folder / "Setup.exe", "setup of " + version);
    WriteFileText(folder / "bin/readme.txt", std::string(2000, 'x'));
    std::vector<std::string> args = {"publish", "--root", (fs::path(root_) / "server").string(),
                                     "--edition", "1", "--version", version, "--from-folder", folder.string()};
    // Extra switches go after the fixed ones, so a test can add a changelog, force, frequency, p2p
    // or update type.
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out;
    // A nonzero exit ends the test and shows the command's output.
    ASSERT_EQ(RunServerCommand(args, &out), 0) << out;
  }

  ProductProfile profile_;
  UpdateManifest manifest_;
  OptionFlags options_;
};

TEST_F(UpdateCheckTest, OfferedUpdateIsParsedFieldByField) {
  // The '&' and the "]]>" must come back literally, which checks that the server's encoding and
  // the parser's decoding are inverse.
  WriteFileText(fs::path(root_) / "log.html", "<p>Fixed & faster</p><p>]]> kept</p>");
  Publish("3.0.9.0");
  Publish("3.0.10.0", {"--changelog", (fs::path(root_) / "log.html").string(), "--force", "1",
                       "--frequency", "7", "--p2p", "1", "--update-type", "2"});
  ReferenceServer server(fs::path(root_) / "server");
  ASSERT_TRUE(server.running());
  profile_.checkUrl = server.checkUrl();
  UpdateCheckRequest request = BaseRequest();
  LogCapture log;

  EXPECT_TRUE(CheckForUpdate(request, profile_, manifest_, options_));

  const fs::path package = fs::path(root_) / "server/packages/1/3.0.10.0/update_3.0.10.0.zip";
  std::string md5;
  ASSERT_TRUE(Md5FileHex(package.string(), &md5));
  EXPECT_EQ(manifest_.needUpdate, 1);
  EXPECT_EQ(manifest_.forceUpdate, 1);
  // 19 characters is the length of a "YYYY-MM-DD HH:MM:SS" stamp.
  EXPECT_EQ(manifest_.updateDate.size(), 19u) << manifest_.updateDate;
  EXPECT_EQ(manifest_.p2pEnabled, 1);
  EXPECT_EQ(manifest_.versionCode, "3.0.10.0");
  EXPECT_EQ(manifest_.updateType, 2);
  EXPECT_EQ(manifest_.changeLog, "<p>Fixed & faster</p><p>]]> kept</p>");
  EXPECT_EQ(manifest_.downloadUrl, server.url() + "/packages/1/3.0.10.0/update_3.0.10.0.zip");
  EXPECT_EQ(manifest_.checkCode, md5);
  // Size arrives as decimal text of the package's byte count.
  EXPECT_EQ(manifest_.size, std::to_string(fs::file_size(package)));
  EXPECT_EQ(manifest_.frequency, 7);
  EXPECT_NE(manifest_.responseText.find("<NeedUpdate>1</NeedUpdate>\r\n"), std::string::npos);
  // The offer rules set no V5 switch for a 3.x version.
  EXPECT_EQ(options_.bits, 0u) << "a generation-3 build is offered without the V5 switch";

  const auto lines = log.Messages();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "当前版本号：3.0.0.0");
  EXPECT_EQ(lines[1], "操作系统:win7");
  // The address repeats the request in field order, unescaped, and ends with the check code.
  EXPECT_EQ(lines[2], "发送验证数据" + server.checkUrl() +
                          "&client=3.0.0.0&os=win7&x86=1&DownType=0&pcsuitelang=ZH-CN&clienttype=3.x"
                          "&productid=1&checkcode=" + request.checkcode);
  EXPECT_TRUE(lines[3].starts_with("服务器返回数据<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << lines[3];
  EXPECT_EQ(server.Counters()["checkupdate"], 1);
}

TEST_F(UpdateCheckTest, NoUpdateStopsAfterOneRequest) {
  Publish("3.0.10.0");
  ReferenceServer server(fs::path(root_) / "server");
  ASSERT_TRUE(server.running());
  profile_.checkUrl = server.checkUrl();
  UpdateCheckRequest request = BaseRequest();
  // Matching the newest release makes the server answer NeedUpdate 0, and CheckForUpdate then
  // returns false after one request.
  request.client = "3.0.10.0";
  request.checkcode = UpdateCheckCode(request);

  EXPECT_FALSE(CheckForUpdate(request, profile_, manifest_, options_));
  EXPECT_EQ(manifest_.needUpdate, 0);
  EXPECT_EQ(server.Counters()["checkupdate"], 1);
}

TEST_F(UpdateCheckTest, RejectedCheckCodeIsAskedTwiceAndFallsBackToTheLastAnswer) {
  Publish("3.0.10.0");
  ReferenceServer server(fs::path(root_) / "server");
  ASSERT_TRUE(server.running());
  profile_.checkUrl = server.checkUrl();
  UpdateCheckRequest request = BaseRequest();
  request.checkcode = UpdateCheckCode(request);
  // The server rejects the stale code on both attempts, no answer is parsed, and the earlier
  // manifest values are kept.
  request.client = "3.0.0.1";  // changed after the code was made
  manifest_.versionCode = "3.0.5.0";  // from an earlier parse

  EXPECT_TRUE(CheckForUpdate(request, profile_, manifest_, options_));
  EXPECT_EQ(manifest_.needUpdate, -1);
  EXPECT_EQ(manifest_.versionCode, "3.0.5.0");
  EXPECT_EQ(server.Counters()["checkupdate"], 2);
  EXPECT_EQ(server.Counters()["rejected"], 2);
}

TEST_F(UpdateCheckTest, UnreachableServerGetsTwoAttemptsThreeSecondsApartThenTheOfferRules) {
  const std::string hostPort = UnreachableHostPort(fs::path(root_) / "server");
  ASSERT_FALSE(hostPort.empty());
  profile_.checkUrl = "http://" + hostPort + "/upgrade/controller.ashx?action=checkupdate";
  UpdateCheckRequest request = BaseRequest();
  LogCapture log;

  // The two attempts are three seconds apart, so the whole call must take at least 3000 ms.
  const auto start = std::chrono::steady_clock::now();
  // A fresh manifest: the empty version is not generation 3, nothing holds the prompt back.
  EXPECT_TRUE(CheckForUpdate(request, profile_, manifest_, options_));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(manifest_.needUpdate, -1);
  // The empty version is not a 3.x one, so the offer rules set the V5 switch.
  EXPECT_TRUE(options_.Has(kOptUpdateToV5));
  const auto lines = log.Messages();
  // Each attempt logs the server-answer message even though nothing arrived; the other message is
  // logged once.
  EXPECT_EQ(CountStartingWith(lines, "服务器返回数据"), 2u);
  EXPECT_EQ(CountStartingWith(lines, "读取配置文件为空"), 1u);
}

TEST_F(UpdateCheckTest, AddressCarriesTheValuesUnescapedAndNeverTheSecret) {
  UpdateCheckRequest r = BaseRequest();
  // A raw '&' inside a value is placed unescaped in the address.
  r.clienttype = "3.x&y";
  EXPECT_EQ(UpdateCheckAddress("http://h/upgrade/controller.ashx?action=checkupdate", r),
            "http://h/upgrade/controller.ashx?action=checkupdate&client=3.0.0.0&os=win7&x86=1&DownType=0"
            "&pcsuitelang=ZH-CN&clienttype=3.x&y&productid=1&checkcode=" + r.checkcode);
  // The secret goes only into the MD5 input, never into the address.
  EXPECT_EQ(UpdateCheckAddress("u", r).find(kUpdateCheckSecret), std::string::npos);
}

TEST_F(UpdateCheckTest, CheckCodeChangesWithEveryFieldAndWithTheirOrder) {
  using Field = std::string UpdateCheckRequest::*;
  const std::vector<Field> fields = {&UpdateCheckRequest::client,      &UpdateCheckRequest::os,
                                     &UpdateCheckRequest::x86,         &UpdateCheckRequest::downType,
                                     &UpdateCheckRequest::pcsuitelang, &UpdateCheckRequest::clienttype,
                                     &UpdateCheckRequest::productid};
  const UpdateCheckRequest base = BaseRequest();
  // Starting from the base code, each of the seven altered requests and the swapped one must add a
  // new code, for 9 in all.
  std::set<std::string> codes = {UpdateCheckCode(base)};
  for (Field f : fields) {
    UpdateCheckRequest changed = base;
    changed.*f += "9";
    codes.insert(UpdateCheckCode(changed));
  }
  // The same values in another order.
  UpdateCheckRequest swapped = base;
  // Swapping two values keeps the same characters, so this catches a code that ignores field
  // order.
  std::swap(swapped.client, swapped.os);
  codes.insert(UpdateCheckCode(swapped));
  EXPECT_EQ(codes.size(), fields.size() + 2);
  // Pins the exact MD5 hex, so a change to the joining order or to the secret shows up.
  EXPECT_EQ(UpdateCheckCode(base), Md5Hex("3.0.0.0win71ZH-CN3.x105678#ZXCV"));
}

TEST_F(UpdateCheckTest, RequestFactsComeFromTheMachine) {
  // Any program with a version record stands in for the launcher; the
  // profile names launchers relative to the program's folder.
  const fs::path stamped = fs::path(root_) / "launcher.exe";
  fs::copy_file(std::string(EVRC_FOLDER) + "EVRC.dll", stamped);
  std::string error;
  ASSERT_EQ(platform::testing::RunProgram(STAMP_VERSION, {stamped.string(), "3.2.1.7"}, &error), 0) << error;
  // Launcher names are relative to the program's folder, so the stamped copy is named relative to
  // GetAppDir().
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
  // A local copy of the first edition, so changing its launcher leaves the shared table as it was;
  // the profile points at it, so it must outlive the loop.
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
    EXPECT_EQ(r.checkcode, UpdateCheckCode(r));
  }
}

// Elements are looked for in a fixed order, each search starting after the previous match.
// Frequency sits before VersionCode, the last element found, so it is passed over and the old 11
// stays.
TEST_F(UpdateCheckTest, ManifestSearchGoesForwardOnly) {
  manifest_.frequency = 11;
  ASSERT_TRUE(ParseManifest("<r><Frequency>4</Frequency><NeedUpdate>1</NeedUpdate>"
                            "<VersionCode>5.0.1.0</VersionCode></r>",
                            &manifest_));
  EXPECT_EQ(manifest_.needUpdate, 1);
  EXPECT_EQ(manifest_.versionCode, "5.0.1.0");
  EXPECT_EQ(manifest_.frequency, 11) << "Frequency precedes the last element found";
}

TEST_F(UpdateCheckTest, ManifestTextsAndNumbers) {
  manifest_.downloadUrl = "http://old/p.zip";
  // " 1x" reads as 1, with the leading space skipped and the trailing text ignored. "yes" reads as
  // 0. The CDATA parts are unwrapped and "&amp;" decoded, then joined in order.
  ASSERT_TRUE(ParseManifest("<Any><NeedUpdate> 1x</NeedUpdate><ForceUpdate>yes</ForceUpdate>"
                            "<ChangeLog><![CDATA[<b>a]]>&amp;<![CDATA[<i>b</i>]]></ChangeLog>"
                            "<Size>1048576</Size><Frequency>-1</Frequency></Any>",
                            &manifest_));
  EXPECT_EQ(manifest_.needUpdate, 1);
  EXPECT_EQ(manifest_.forceUpdate, 0);
  EXPECT_EQ(manifest_.changeLog, "<b>a&<i>b</i>");
  EXPECT_EQ(manifest_.downloadUrl, "http://old/p.zip") << "a missing element keeps its value";
  EXPECT_EQ(manifest_.size, "1048576");
  EXPECT_EQ(manifest_.frequency, -1);

  manifest_.needUpdate = -1;
  // An unclosed root and empty text are both refused, and the test expects needUpdate left at -1
  // afterwards.
  EXPECT_FALSE(ParseManifest("<r><NeedUpdate>0</NeedUpdate>", &manifest_));
  EXPECT_FALSE(ParseManifest("", &manifest_));
  EXPECT_EQ(manifest_.needUpdate, -1);
}

TEST_F(UpdateCheckTest, LocalCopyIsReadBackAsTheServerWroteIt) {
  const fs::path copy = fs::path(root_) / "update.xml";
  WriteFileText(copy, "<r>\n<NeedUpdate>1</NeedUpdate>\n<VersionCode>3.1.0.0</VersionCode>\n</r>");
  ASSERT_TRUE(LoadManifestFromFile(copy.string(), &manifest_));
  EXPECT_EQ(manifest_.sourcePath, copy.string());
  // Lines written with "\n" come back joined with "\r\n", with one after the last line too.
  EXPECT_EQ(manifest_.responseText, "<r>\r\n<NeedUpdate>1</NeedUpdate>\r\n<VersionCode>3.1.0.0</VersionCode>\r\n</r>\r\n");
  EXPECT_EQ(manifest_.versionCode, "3.1.0.0");
  EXPECT_FALSE(LoadManifestFromFile((fs::path(root_) / "missing.xml").string(), &manifest_));
}

// Gives the local-time form used for showtime values, the same 19-character layout as above.
std::string LocalTimeText(std::time_t t) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return text;
}

TEST_F(UpdateCheckTest, OfferRulesForABuildOfTheNewGeneration) {
  const std::string regHeader =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "{66CFE21A-636F-441A-BE5D-13A4CE75F729}_is1]\r\n";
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
    fs::remove_all(fs::path(root_) / "drives");
    fs::remove_all(fs::path(root_) / "docs");
    fs::create_directories(fs::path(root_) / "drives/c");
    // An empty reg text leaves no uninstall entry, so no installed V5 is found.
    WriteRootFile("registry/HKLM.reg", c.reg);
    if (c.suiteFile) WriteFileText(fs::path(root_) / "drives/c/Program Files/Zu V5" / c.suiteFile, "exe");
    if (!c.showtime.empty()) WriteFileText(profile_.updateDeployFile, "[update]\r\nshowtime=" + c.showtime + "\r\n");
    // The bits are replaced rather than ORed, so a switch set by the previous case does not leak
    // into this one.
    options_.bits = c.flags;
    manifest_.versionCode = c.version;
    manifest_.frequency = c.frequency;
    // A fresh capture per case, so the message counts below cover only this case's call.
    LogCapture log;
    EXPECT_EQ(ShouldOfferUpdate(profile_, manifest_, options_), c.offered) << c.name;
    EXPECT_EQ(options_.Has(kOptUpdateToV5), c.v5Switch) << c.name;
    const auto lines = log.Messages();
    // Cases named "V5..." must log the V5-present refusal; the other held-back cases must log both
    // timing messages once.
    if (std::string(c.name).starts_with("V5")) {
      EXPECT_EQ(CountStartingWith(lines, "V5存在且不是V3包的话，不更新"), 1u) << c.name;
    } else if (!c.offered) {
      EXPECT_EQ(CountStartingWith(lines, "未到下次弹出时间"), 1u) << c.name;
      EXPECT_EQ(CountStartingWith(lines, "未到下次显示时间"), 1u) << c.name;
    }
  }
}

}  // namespace
}  // namespace update
