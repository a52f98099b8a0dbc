// The reference server and its publisher, run as real processes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/md5.h"
#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/signing.h"
#include "platform/testing/free_port.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_folder.h"
#include "tools/update-server/wire.h"
#include "update/config/release_signature.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::ReadFileBytes;

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

int RunServer(const std::vector<std::string>& args, std::string* out = nullptr,
              platform::testing::ChildProcess::Errors errors = platform::testing::ChildProcess::Errors::kInherited) {
  platform::testing::ChildProcess child(UPDATE_SERVER, args, {}, errors);
  std::string line, all;
  while (child.ReadLine(&line)) all += line + "\n";
  if (out) *out = all;
  return child.Wait();
}

class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    root_ = dir_ / "root";
    WriteText(dir_ / "release/Setup.exe", std::string(100000, 's'));
    WriteText(dir_ / "release/data/lang.txt", "zh-CN");
  }
  void TearDown() override {
    if (server_) {
      server_->RequestStop();
      server_->Wait();
    }
  }
  int Publish(const std::string& edition, const std::string& version, std::vector<std::string> extra = {},
              std::string* out = nullptr) {
    std::vector<std::string> args = {"publish", "--root", root_.string(), "--edition", edition,
                                     "--version", version};
    if (extra.empty()) extra = {"--from-folder", (dir_ / "release").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunServer(args, out);
  }
  // Starts `serve` and returns a client for it.
  std::unique_ptr<httplib::Client> Serve(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"serve", "--root", root_.string(), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<platform::testing::ChildProcess>(UPDATE_SERVER, args);
    std::string line;
    const std::string prefix = "update-server listening on http://";
    if (!server_->ReadLine(&line) || !line.starts_with(prefix)) return nullptr;
    return std::make_unique<httplib::Client>("http://" + line.substr(prefix.size()));
  }
  static std::string CheckPath(const std::string& client, const std::string& productid, bool goodCode = true) {
    std::string code = Md5Hex(client + "win71ZH-CN3.x" + productid + "0" + "5678#ZXCV");
    if (!goodCode) code[0] = code[0] == '0' ? '1' : '0';
    return "/upgrade/controller.ashx?action=checkupdate&client=" + client +
           "&os=win7&x86=1&DownType=0&pcsuitelang=ZH-CN&clienttype=3.x&productid=" + productid +
           "&checkcode=" + code;
  }

  platform::testing::TempFolder temp_{"lt-server"};
  fs::path dir_, root_;
  std::unique_ptr<platform::testing::ChildProcess> server_;
};

TEST_F(UpdateServerTest, PublishedFolderIsAValidZipWithItsMd5AndSize) {
  std::string out;
  ASSERT_EQ(Publish("1", "3.0.2.0", {}, &out), 0) << out;
  const fs::path zip = root_ / "packages/1/3.0.2.0/update_3.0.2.0.zip";
  std::string md5;
  ASSERT_TRUE(Md5FileHex(zip.string(), &md5));
  EXPECT_EQ(out, "published edition 1 version 3.0.2.0: /packages/1/3.0.2.0/update_3.0.2.0.zip, " +
                     std::to_string(fs::file_size(zip)) + " bytes, MD5 " + md5 + "\n");
  // unzip, a reader nobody here wrote, checks every entry's CRC.
  const std::string extract = (dir_ / "extracted").string();
  ASSERT_EQ(platform::testing::RunProgram("/usr/bin/unzip", {"-q", zip.string(), "-d", extract}), 0)
      << "unzip checks the archive (Debian package unzip)";
  EXPECT_EQ(ReadFileBytes(fs::path(extract) / "Setup.exe"), std::string(100000, 's'));
  EXPECT_EQ(ReadFileBytes(fs::path(extract) / "data/lang.txt"), "zh-CN");

  // An existing ZIP is published as it is.
  ASSERT_EQ(Publish("2", "3.0.3.0", {"--from-zip", zip.string()}), 0);
  EXPECT_EQ(ReadFileBytes(root_ / "packages/2/3.0.3.0/update_3.0.3.0.zip"), ReadFileBytes(zip));
}

TEST_F(UpdateServerTest, BadArgumentsAndReleaseFoldersAreRefusedAndLeaveNothing) {
  fs::create_directories(dir_ / "empty");
  WriteText(dir_ / "notzip.zip", "hello");
  ASSERT_EQ(Publish("1", "3.0.2.0"), 0);
  const std::string release = (dir_ / "release").string();
  struct Case {
    std::string edition, version;
    std::vector<std::string> extra;
    std::string message;
  };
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
  for (const char* e : {"NeedUpdate", "ForceUpdate", "UpdateDate", "P2PEnabled", "VersionCode", "UpdateType",
                        "ChangeLog", "DownloadUrl", "CheckCode", "Size", "Frequency"}) {
    size_t at = older->body.find(std::string("<") + e + ">");
    ASSERT_NE(at, std::string::npos) << e;
    EXPECT_GT(at, last) << e;
    last = at;
  }
  auto same = client->Get(CheckPath("3.0.10.0", "1"));
  EXPECT_NE(same->body.find("<NeedUpdate>0</NeedUpdate>"), std::string::npos);
  auto unknownEdition = client->Get(CheckPath("1.0.0.0", "7"));
  EXPECT_NE(unknownEdition->body.find("<NeedUpdate>0</NeedUpdate>"), std::string::npos);
  auto bad = client->Get(CheckPath("3.0.9.5", "1", false));
  EXPECT_EQ(bad->status, 403);
  auto counters = client->Get("/_counters");
  EXPECT_NE(counters->body.find("checkupdate=4\n"), std::string::npos) << counters->body;
  EXPECT_NE(counters->body.find("rejected=1\n"), std::string::npos) << counters->body;
}

TEST_F(UpdateServerTest, PackagesAreServedWithRangesAndConfiguredRedirects) {
  ASSERT_EQ(Publish("1", "3.0.2.0"), 0);
  const std::string path = "/packages/1/3.0.2.0/update_3.0.2.0.zip";
  auto client = Serve({"--redirect", "/old/package.zip=" + path});
  ASSERT_TRUE(client);
  const std::string whole = ReadFileBytes(root_ / path.substr(1));

  auto part = client->Get(path, {{"Range", "bytes=10-29"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole.substr(10, 20));
  auto full = client->Get(path);
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body, whole);
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 10-29/" + std::to_string(whole.size()));
  auto tail = client->Get(path, {{"Range", "bytes=" + std::to_string(whole.size() - 5) + "-"}});
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, whole.substr(whole.size() - 5));
  auto moved = client->Get("/old/package.zip");
  EXPECT_EQ(moved->status, 301);
  EXPECT_EQ(moved->get_header_value("Location"), path);
  for (const char* outside : {"/packages/1/%2e%2e/%2e%2e/releases/1/3.0.2.0/release.ini", "/packages/1/missing.zip",
                              "/packages/1/3.0.2.0"}) {
    auto refused = client->Get(outside);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404) << outside;
  }
}

// Parses "<Name>value</Name>" out of a manifest.
std::string ElementText(const std::string& xml, const std::string& name) {
  const size_t open = xml.find("<" + name + ">");
  if (open == std::string::npos) return {};
  const size_t start = open + name.size() + 2;
  return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

TEST_F(UpdateServerTest, SignedReleaseCarriesASignatureTheUpdatersCheckAccepts) {
  const fs::path keys = dir_ / "keys";
  std::string out;
  ASSERT_EQ(RunServer({"keygen", "--out", keys.string()}, &out), 0) << out;
  EXPECT_EQ(fs::status(keys / "release_signing.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(RunServer({"keygen", "--out", keys.string()}), 2) << "an existing key is never replaced";
  WriteText(dir_ / "not-a-key", "hello");
  EXPECT_EQ(Publish("1", "3.0.1.0", {"--from-folder", (dir_ / "release").string(), "--sign-key",
                                      (dir_ / "not-a-key").string()}), 2);
  EXPECT_FALSE(fs::exists(root_ / "releases/1/3.0.1.0")) << "a release that cannot be signed leaves nothing";
  EXPECT_EQ(Publish("1", "3.0.1.0", {"--from-folder", (dir_ / "release").string(), "--package-base-url", "cdn"}),
            2);

  ASSERT_EQ(Publish("1", "3.0.2.0", {"--from-folder", (dir_ / "release").string(), "--update-type", "1",
                                     "--sign-key", (keys / "release_signing.key").string(), "--package-base-url",
                                     "http://cdn.example/base/"}, &out), 0) << out;
  auto client = Serve();
  ASSERT_TRUE(client);
  auto answer = client->Get(CheckPath("3.0.1.0", "1"));
  ASSERT_TRUE(answer);
  const std::string& xml = answer->body;
  const std::string url = ElementText(xml, "DownloadUrl");
  EXPECT_EQ(url, "http://cdn.example/base/packages/1/3.0.2.0/update_3.0.2.0.zip");
  EXPECT_GT(xml.find("<ReleaseSignature>"), xml.find("<Frequency>")) << "the added element comes last";

  update::SignedRelease offered{"1", ElementText(xml, "VersionCode"), std::stoi(ElementText(xml, "UpdateType")),
                                std::stoull(ElementText(xml, "Size")), "", update::UrlFileName(url)};
  const std::string package = (root_ / "packages/1/3.0.2.0/update_3.0.2.0.zip").string();
  const std::string publicKey = ReadFileBytes(keys / "release_signing.pub");
  const std::string signature = ElementText(xml, "ReleaseSignature");
  EXPECT_EQ(update::CheckSignedRelease(publicKey, offered, signature, package, "3.0.1.0"), "");
  offered.edition = "2";
  EXPECT_EQ(update::CheckSignedRelease(publicKey, offered, signature, package, "3.0.1.0"),
            "the signature does not match the release");
}

// Two `serve` processes behind nginx, which also serves the packages tree
// statically; losing one server loses no check.
TEST_F(UpdateServerTest, ChecksSurviveLosingOneOfTwoServersBehindNginxWhichServesThePackages) {
  const char* kNginx = "/usr/sbin/nginx";
  ASSERT_TRUE(fs::exists(kNginx)) << "nginx is missing: install the Debian package nginx-light";
  const std::uint16_t port = platform::testing::FreeLoopbackPort();
  const std::string front = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(Publish("1", "3.0.2.0", {"--from-folder", (dir_ / "release").string(), "--package-base-url", front}), 0);

  std::vector<std::unique_ptr<platform::testing::ChildProcess>> servers;
  std::vector<std::string> backends;
  for (int i = 0; i < 2; ++i) {
    servers.push_back(std::make_unique<platform::testing::ChildProcess>(
        UPDATE_SERVER, std::vector<std::string>{"serve", "--root", root_.string(), "--port", "0"}));
    std::string line;
    ASSERT_TRUE(servers.back()->ReadLine(&line));
    backends.push_back(line.substr(line.find("http://") + 7));
  }
  const std::string n = (dir_ / "nginx").string();
  for (const char* sub : {"logs", "temp"}) fs::create_directories(dir_ / "nginx" / sub);
  std::ostringstream conf;
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << n << "/nginx.pid;\n"
       << "error_log " << n << "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n"
       << "  access_log off;\n  client_body_temp_path " << n << "/temp/body;\n  proxy_temp_path " << n
       << "/temp/proxy;\n  fastcgi_temp_path " << n << "/temp/fcgi;\n  uwsgi_temp_path " << n
       << "/temp/uwsgi;\n  scgi_temp_path " << n << "/temp/scgi;\n"
       << "  upstream checks { server " << backends[0] << " max_fails=1 fail_timeout=30s; server " << backends[1]
       << " max_fails=1 fail_timeout=30s; }\n"
       << "  server {\n    listen 127.0.0.1:" << port << ";\n"
       << "    location /upgrade/ { proxy_pass http://checks; proxy_next_upstream error timeout; }\n"
       << "    location /packages/ { root " << root_.string() << "; }\n  }\n}\n";
  WriteText(dir_ / "nginx/nginx.conf", conf.str());
  platform::testing::ChildProcess nginx(kNginx,
                                        {"-p", n, "-c", n + "/nginx.conf", "-e", n + "/logs/error.log"});
  httplib::Client client(front);
  ASSERT_TRUE(platform::testing::Eventually([&] { return static_cast<bool>(client.Get("/packages/")); }))
      << ReadFileBytes(dir_ / "nginx/logs/error.log");

  auto checkAll = [&](int count) {
    for (int i = 0; i < count; ++i) {
      auto answer = client.Get(CheckPath("3.0.1.0", "1"));
      if (!answer || answer->status != 200 || ElementText(answer->body, "VersionCode") != "3.0.2.0") return false;
    }
    return true;
  };
  EXPECT_TRUE(checkAll(6));
  auto answer = client.Get(CheckPath("3.0.1.0", "1"));
  const std::string url = ElementText(answer->body, "DownloadUrl");
  ASSERT_TRUE(url.starts_with(front + "/packages/")) << url;
  auto package = client.Get(url.substr(front.size()));
  ASSERT_TRUE(package);
  EXPECT_EQ(Md5Hex(package->body), ElementText(answer->body, "CheckCode"));

  servers[0]->Terminate();
  servers[0]->Wait();
  EXPECT_TRUE(checkAll(10)) << "every check after losing one server is still answered";
  auto counters = httplib::Client("http://" + backends[1]).Get("/_counters");
  ASSERT_TRUE(counters);
  EXPECT_NE(counters->body.find("checkupdate="), std::string::npos);
}

// A package far larger than the server's memory use is streamed, not read whole.
TEST_F(UpdateServerTest, AGigabytePackageIsServedWithFlatMemory) {
  const fs::path big = root_ / "packages/9/big.zip";
  fs::create_directories(big.parent_path());
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, 1ull << 30);  // sparse: cheap to make, still read in full
  auto client = Serve();
  ASSERT_TRUE(client);
  uint64_t received = 0;
  auto answer = client->Get("/packages/9/big.zip", [&](const char*, size_t length) {
    received += length;
    return true;
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(received, 1ull << 30);
  std::istringstream status(ReadFileBytes("/proc/" + std::to_string(server_->pid()) + "/status"));
  std::string line;
  long peakKb = -1;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) peakKb = std::stol(line.substr(6));
  }
  ASSERT_GT(peakKb, 0);
  EXPECT_LT(peakKb, 64 * 1024) << "peak resident memory of the server, kB";
}

TEST(FeedbackFormTest, InfoHoldingSeparatorsIsCutByItsLength) {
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
  EXPECT_FALSE(update_server::ParseFeedbackBody("code=1&msg=x&info=abc&infolength=4&client=&os=&x86=&"
                                                "Pcsuitelang=&Clienttype=&checkcode="));
  EXPECT_FALSE(update_server::ParseFeedbackBody("msg=x"));
}

}  // namespace
