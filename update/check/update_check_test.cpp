/*
 * Tests the update check end to end against a reference server fed with published versions, an
 * unreachable address and TLS listeners. It also tests each part on its own: the address, the
 * check code, manifest parsing and loading a saved answer. UpdateCheckTest provides profile_,
 * manifest_ and options_, which each test passes to CheckForUpdate, and the server counters show
 * how many requests arrived and how many were rejected.
 */
#include "update/check/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "base/md5.h"
#include "platform/testing/environment.h"
#include "platform/testing/tls_peers.h"
#include "update/check/check_codes.h"
#include "update/check/check_test_support.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using testing::BaseRequest;
using testing::CountStartingWith;
using testing::LogCapture;
using testing::ReadFile;
using testing::ReferenceServer;
using testing::UnreachableHostPort;
using testing::RunServerCommand;
using testing::UpdateCheckTest;
using testing::WriteFileText;

TEST_F(UpdateCheckTest, OfferedUpdateIsParsedFieldByField) {
  // The change log carries an ampersand and a CDATA terminator, so it comes back unchanged only if
  // both the answer's encoding and the parse keep them.
  WriteFileText(root_ + "/log.html", "<p>Fixed & faster</p><p>]]> kept</p>");
  Publish("3.0.9.0");
  // Two versions are published; the answer offers the newer one, and each option shows up in its
  // own element.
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
  EXPECT_EQ(manifest_.updateDate.size(), 19u) << manifest_.updateDate;
  EXPECT_EQ(manifest_.p2pEnabled, 1);
  EXPECT_EQ(manifest_.versionCode, "3.0.10.0");
  EXPECT_EQ(manifest_.updateType, 2);
  EXPECT_EQ(manifest_.changeLog, "<p>Fixed & faster</p><p>]]> kept</p>");
  EXPECT_EQ(manifest_.downloadUrl, server.url() + "/packages/1/3.0.10.0/update_3.0.10.0.zip");
  EXPECT_EQ(manifest_.checkCode, md5);
  EXPECT_EQ(manifest_.size, std::to_string(fs::file_size(package)));
  EXPECT_EQ(manifest_.frequency, 7);
  EXPECT_NE(manifest_.responseText.find("<NeedUpdate>1</NeedUpdate>\r\n"), std::string::npos);
  EXPECT_EQ(options_.bits, 0u) << "a generation-3 build is offered without the V5 switch";

  const auto lines = log.Messages();
  // The first four log lines follow CheckForUpdate's order: version, system, full address, then
  // the first answer.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "当前版本号：3.0.0.0");
  EXPECT_EQ(lines[1], "操作系统:win7");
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
  request.client = "3.0.10.0";
  // The code is recomputed after client changes; a stale code is the rejected case in the next
  // test.
  request.checkcode = UpdateCheckCode(request);

  // needUpdate 0 returns false at once, with no second request.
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
  // Changing client after the code was computed makes the server reject both attempts.
  request.client = "3.0.0.1";  // changed after the code was made
  manifest_.versionCode = "3.0.5.0";  // from an earlier parse

  // Neither answer yields needUpdate 0 or 1, so it stays -1 and the earlier version is kept;
  // because that version starts with "3", the update is still offered.
  EXPECT_TRUE(CheckForUpdate(request, profile_, manifest_, options_));
  EXPECT_EQ(manifest_.needUpdate, -1);
  EXPECT_EQ(manifest_.versionCode, "3.0.5.0");
  EXPECT_EQ(server.Counters()["checkupdate"], 2);
  EXPECT_EQ(server.Counters()["rejected"], 2);
}

TEST_F(UpdateCheckTest, UnreachableServerGetsTwoAttemptsThreeSecondsApartThenTheOfferRules) {
  const std::string hostPort = UnreachableHostPort(fs::path(root_) / "server");
  ASSERT_FALSE(hostPort.empty());
  // Nothing answers at this address, so both attempts fail with an error.
  profile_.checkUrl = "http://" + hostPort + "/upgrade/controller.ashx?action=checkupdate";
  UpdateCheckRequest request = BaseRequest();
  LogCapture log;

  const auto start = std::chrono::steady_clock::now();
  // A fresh manifest: the empty version is not generation 3, nothing holds the prompt back.
  EXPECT_TRUE(CheckForUpdate(request, profile_, manifest_, options_));
  // The wait happens because downloadUrl is still empty after the first failure.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(manifest_.needUpdate, -1);
  // The show-time rule granted the offer because no prompt is recorded, and that path sets the V5
  // switch; the empty-record line appears once.
  EXPECT_TRUE(options_.Has(kOptUpdateToV5));
  const auto lines = log.Messages();
  EXPECT_EQ(CountStartingWith(lines, "服务器返回数据"), 2u);
  EXPECT_EQ(CountStartingWith(lines, "检查更新请求失败："), 2u) << "each attempt says why it failed";
  EXPECT_EQ(CountStartingWith(lines, "读取配置文件为空"), 1u);
}

// A Servers.ini server of https: the check travels over a verified
// connection, and a server that cannot be trusted gets none (the log says why).
TEST_F(UpdateCheckTest, AnHttpsServerIsCheckedOnlyWhenItsCertificateHolds) {
  using Listener = platform::testing::TlsPeers::Listener;
  platform::testing::TlsPeers peers;
  ASSERT_EQ(peers.error(), "");
  // The test authority is trusted through SSL_CERT_FILE, and https_proxy is cleared so the request
  // goes straight to the listener.
  platform::testing::ScopedEnvironment trust("SSL_CERT_FILE", peers.authorityFile());
  platform::testing::ScopedEnvironment noProxy("https_proxy", std::nullopt);
  // A static answer stands in for the server's: the query is not looked at.
  const std::string name = platform::testing::TlsPeers::UniqueName("manifest");
  peers.Serve(name, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<UpdateInfo>\r\n"
                    "  <NeedUpdate>1</NeedUpdate>\r\n  <VersionCode>3.0.11.0</VersionCode>\r\n</UpdateInfo>\r\n");
  UpdateCheckRequest request = BaseRequest();
  profile_.checkUrl = peers.Url(Listener::Https, "/files/" + name + "?action=checkupdate");
  EXPECT_TRUE(CheckForUpdate(request, profile_, manifest_, options_));
  EXPECT_EQ(manifest_.needUpdate, 1);
  EXPECT_EQ(manifest_.versionCode, "3.0.11.0");

  profile_.checkUrl = peers.Url(Listener::Untrusted, "/files/" + name + "?action=checkupdate");
  manifest_ = UpdateManifest();
  LogCapture log;
  // The untrusted listener's certificate fails verification on both attempts, so no answer is
  // parsed.
  CheckForUpdate(request, profile_, manifest_, options_);
  EXPECT_EQ(manifest_.needUpdate, -1);
  EXPECT_EQ(CountStartingWith(log.Messages(), "检查更新请求失败：the certificate of localhost is not trusted: "), 2u);
  ASSERT_TRUE(peers.LoggedUpToNow());
  // No request was logged on the untrusted port, because the connection stops before any query is
  // sent.
  for (const auto& line : peers.Requests(name)) EXPECT_NE(line.port, peers.Port(Listener::Untrusted));
}

TEST_F(UpdateCheckTest, AddressCarriesTheValuesUnescapedAndNeverTheSecret) {
  UpdateCheckRequest r = BaseRequest();
  // The ampersand is not escaped, so it ends up as an extra query separator in the address.
  r.clienttype = "3.x&y";
  EXPECT_EQ(UpdateCheckAddress("http://h/upgrade/controller.ashx?action=checkupdate", r),
            "http://h/upgrade/controller.ashx?action=checkupdate&client=3.0.0.0&os=win7&x86=1&DownType=0"
            "&pcsuitelang=ZH-CN&clienttype=3.x&y&productid=1&checkcode=" + r.checkcode);
  EXPECT_EQ(UpdateCheckAddress("u", r).find(kUpdateCheckSecret), std::string::npos);
}

TEST_F(UpdateCheckTest, CheckCodeChangesWithEveryFieldAndWithTheirOrder) {
  using Field = std::string UpdateCheckRequest::*;
  const std::vector<Field> fields = {&UpdateCheckRequest::client,      &UpdateCheckRequest::os,
                                     &UpdateCheckRequest::x86,         &UpdateCheckRequest::downType,
                                     &UpdateCheckRequest::pcsuitelang, &UpdateCheckRequest::clienttype,
                                     &UpdateCheckRequest::productid};
  const UpdateCheckRequest base = BaseRequest();
  std::set<std::string> codes = {UpdateCheckCode(base)};
  for (Field f : fields) {
    UpdateCheckRequest changed = base;
    changed.*f += "9";
    codes.insert(UpdateCheckCode(changed));
  }
  // The same values in another order.
  UpdateCheckRequest swapped = base;
  std::swap(swapped.client, swapped.os);
  codes.insert(UpdateCheckCode(swapped));
  // The base, seven changed fields and the swapped pair give nine distinct codes; the last check
  // pins the exact join order against a hand-written string.
  EXPECT_EQ(codes.size(), fields.size() + 2);
  EXPECT_EQ(UpdateCheckCode(base), Md5Hex("3.0.0.0win71ZH-CN3.x105678#ZXCV"));
}

TEST_F(UpdateCheckTest, ManifestSearchGoesForwardOnly) {
  manifest_.frequency = 11;
  // Frequency comes before NeedUpdate in this text but is searched for after it, so the forward
  // search has already passed it.
  ASSERT_TRUE(ParseManifest("<r><Frequency>4</Frequency><NeedUpdate>1</NeedUpdate>"
                            "<VersionCode>5.0.1.0</VersionCode></r>",
                            &manifest_));
  EXPECT_EQ(manifest_.needUpdate, 1);
  EXPECT_EQ(manifest_.versionCode, "5.0.1.0");
  EXPECT_EQ(manifest_.frequency, 11) << "Frequency precedes the last element found";
}

TEST_F(UpdateCheckTest, ManifestTextsAndNumbers) {
  manifest_.downloadUrl = "http://old/p.zip";
  // Through atoi, " 1x" reads as 1 and "yes" as 0. The two CDATA sections and the entity join into
  // one text, and DownloadUrl is absent.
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

  // A document missing its closing tag and an empty text both fail, leaving needUpdate at -1.
  manifest_.needUpdate = -1;
  EXPECT_FALSE(ParseManifest("<r><NeedUpdate>0</NeedUpdate>", &manifest_));
  EXPECT_FALSE(ParseManifest("", &manifest_));
  EXPECT_EQ(manifest_.needUpdate, -1);
}

TEST_F(UpdateCheckTest, LocalCopyIsReadBackAsTheServerWroteIt) {
  const std::string copy = root_ + "/update.xml";
  WriteFileText(copy, "<r>\n<NeedUpdate>1</NeedUpdate>\n<VersionCode>3.1.0.0</VersionCode>\n</r>");
  ASSERT_TRUE(LoadManifestFromFile(copy, &manifest_));
  EXPECT_EQ(manifest_.sourcePath, copy);
  // The LF-only file comes back with CR LF after every line, the last one included.
  EXPECT_EQ(manifest_.responseText, "<r>\r\n<NeedUpdate>1</NeedUpdate>\r\n<VersionCode>3.1.0.0</VersionCode>\r\n</r>\r\n");
  EXPECT_EQ(manifest_.versionCode, "3.1.0.0");
  // A missing file returns false, after sourcePath has already been set.
  EXPECT_FALSE(LoadManifestFromFile((fs::path(root_) / "missing.xml").string(), &manifest_));
}

}  // namespace
}  // namespace update
