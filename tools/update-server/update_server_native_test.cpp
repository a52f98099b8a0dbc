// The reference server with Linux peers: unzip, nginx, /proc, and release
// signing, which the layer does where it can make keys.
#include "platform/signing.h"
#include "platform/testing/free_port.h"
#include "platform/testing/files.h"
#include "tools/update-server/testing/update_server_fixture.h"
#include "update/check/release_signature.h"

namespace update_server::testing {
namespace {

// The default publish must unpack through an independent unzip, which checks each entry's CRC,
// into exactly the bytes written in SetUp.
TEST_F(UpdateServerTest, PublishedFolderUnpacksWithEveryEntryIntact) {
  ASSERT_EQ(Publish("1", "3.0.2.0"), 0);
  const fs::path zip = root_ / "packages/1/3.0.2.0/update_3.0.2.0.zip";
  // unzip, a reader nobody here wrote, checks every entry's CRC.
  const std::string extract = (dir_ / "extracted").string();
  ASSERT_EQ(platform::testing::RunProgram("/usr/bin/unzip", {"-q", zip.string(), "-d", extract}), 0)
      << "unzip checks the archive (Debian package unzip)";
  EXPECT_EQ(ReadFile(fs::path(extract) / "Setup.exe"), std::string(100000, 's'));
  EXPECT_EQ(ReadFile(fs::path(extract) / "data/lang.txt"), "zh-CN");
}

TEST_F(UpdateServerTest, SignedReleaseCarriesASignatureTheUpdatersCheckAccepts) {
  const fs::path keys = dir_ / "keys";
  std::string out;
  // keygen makes the key pair. The private key must allow owner read and write only, and a second
  // keygen into the same folder must exit 2.
  ASSERT_EQ(RunServer({"keygen", "--out", keys.string()}, &out), 0) << out;
  EXPECT_EQ(fs::status(keys / "release_signing.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(RunServer({"keygen", "--out", keys.string()}), 2) << "an existing key is never replaced";
  WriteFile(dir_ / "not-a-key", "hello");
  // A file that is not a key makes publish exit 2 and leave no release folder. A base URL that is
  // not an http URL is refused the same way.
  EXPECT_EQ(Publish("1", "3.0.1.0", {"--from-folder", (dir_ / "release").string(), "--sign-key",
                                      (dir_ / "not-a-key").string()}), 2);
  EXPECT_FALSE(fs::exists(root_ / "releases/1/3.0.1.0")) << "a release that cannot be signed leaves nothing";
  EXPECT_EQ(Publish("1", "3.0.1.0", {"--from-folder", (dir_ / "release").string(), "--package-base-url", "cdn"}),
            2);

  // The base URL ends in '/', yet the DownloadUrl checked below has a single slash before
  // "packages".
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

  // Rebuilds the signed release from the manifest's own fields and the URL's file name, then
  // verifies the signature against the package on disk.
  update::SignedRelease offered{"1", ElementText(xml, "VersionCode"), std::stoi(ElementText(xml, "UpdateType")),
                                std::stoull(ElementText(xml, "Size")), "", update::UrlFileName(url)};
  const std::string package = (root_ / "packages/1/3.0.2.0/update_3.0.2.0.zip").string();
  const std::string publicKey = ReadFile(keys / "release_signing.pub");
  const std::string signature = ElementText(xml, "ReleaseSignature");
  // An empty message means the signature was accepted; changing only the edition must break it.
  EXPECT_EQ(update::CheckSignedRelease(publicKey, offered, signature, package, "3.0.1.0"), "");
  offered.edition = "2";
  EXPECT_EQ(update::CheckSignedRelease(publicKey, offered, signature, package, "3.0.1.0"),
            "the signature does not match the release");
}

// The private key is made only as a new file of its own: whatever stands at
// either key's name, a link that points elsewhere included, is refused with a
// message, and nothing is written there or where a link points.
TEST_F(UpdateServerTest, KeygenRefusesAnyExistingKeyNameAndWritesNothing) {
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* name;      // the key file's name taken
    const char* standing;  // "file", "link" (to an existing file) or "dangling"
  } cases[] = {
      {"release_signing.key", "file"},     {"release_signing.key", "link"},
      {"release_signing.key", "dangling"}, {"release_signing.pub", "file"},
      {"release_signing.pub", "dangling"},
  };
  // Each case gets its own keys folder. elsewhere is removed first, so one case's target never
  // carries over into the next.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.standing);
    const fs::path keys = dir_ / ("keys" + std::to_string(n++));
    fs::create_directories(keys);
    fs::remove(elsewhere);
    // "file" puts a real file at the name, "link" points the name at an existing elsewhere, and
    // "dangling" points it at an elsewhere that does not exist.
    if (std::string(c.standing) == "file") WriteFile(keys / c.name, "placed");
    if (std::string(c.standing) == "link") WriteFile(elsewhere, "placed");
    if (std::string(c.standing) != "file") fs::create_symlink(elsewhere, keys / c.name);

    std::string out;
    // Standard error is merged into out so the refusal message can be searched.
    EXPECT_EQ(RunServer({"keygen", "--out", keys.string()}, &out, platform::testing::ChildProcess::Errors::kInOutput),
              2);
    EXPECT_NE(out.find("already exists in " + keys.string()), std::string::npos) << out;
    for (const char* name : {"release_signing.key", "release_signing.pub"}) {
      if (name == std::string(c.name)) continue;
      // symlink_status looks at a link itself, so even a dangling link created at the other key
      // name would fail this check.
      EXPECT_FALSE(fs::exists(fs::symlink_status(keys / name))) << name;
    }
    const std::string standing = c.standing;
    // A refused dangling link must not have created its target; in the other cases, the placed
    // content must be unchanged.
    if (standing == "dangling") {
      EXPECT_FALSE(fs::exists(elsewhere)) << "written through the link";
    } else {
      EXPECT_EQ(ReadFile(standing == "file" ? keys / c.name : elsewhere), "placed");
    }
  }
}

// Two `serve` processes behind nginx, which also serves the packages tree
// statically; losing one server loses no check.
TEST_F(UpdateServerTest, ChecksSurviveLosingOneOfTwoServersBehindNginxWhichServesThePackages) {
  const char* kNginx = "/usr/sbin/nginx";
  ASSERT_TRUE(fs::exists(kNginx)) << "nginx is missing: install the Debian package nginx-light";
  // nginx listens on a port chosen here, and the release's base URL points at it, so DownloadUrl
  // leads through nginx rather than through a backend.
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
  // nginx's logs, temporary files and pid file all live under the test folder. daemon off and
  // master_process off keep nginx inside this one child process.
  for (const char* sub : {"logs", "temp"}) fs::create_directories(dir_ / "nginx" / sub);
  std::ostringstream conf;
  // max_fails=1 with fail_timeout=30s takes a backend out for 30 seconds after one failed attempt.
  // proxy_next_upstream error timeout retries the request on the other backend, so no check fails
  // when one backend dies. nginx itself serves /packages/ from the root folder, whose packages
  // subfolder matches the URL path.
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
  WriteFile(dir_ / "nginx/nginx.conf", conf.str());
  platform::testing::ChildProcess nginx(kNginx,
                                        {"-p", n, "-c", n + "/nginx.conf", "-e", n + "/logs/error.log"});
  HttpTestClient client(front);
  // Waits until nginx gives any answer at all, and shows its error log if it never does.
  ASSERT_TRUE(platform::testing::Eventually([&] { return static_cast<bool>(client.Get("/packages/")); }))
      << ReadFile(dir_ / "nginx/logs/error.log");

  // A check counts only with status 200 and the newest version. Six checks reach both backends
  // under nginx's default round robin.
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
  // The package fetched through nginx must hash to the manifest's CheckCode.
  EXPECT_EQ(Md5Hex(package->body), ElementText(answer->body, "CheckCode"));

  // After the first backend ends, ten more checks must all succeed, and the surviving backend must
  // still report its counters directly.
  servers[0]->Terminate();
  servers[0]->Wait();
  EXPECT_TRUE(checkAll(10)) << "every check after losing one server is still answered";
  auto counters = HttpTestClient(backends[1]).Get("/_counters");
  ASSERT_TRUE(counters);
  EXPECT_NE(counters->body.find("checkupdate="), std::string::npos);
}

// A package far larger than the server's memory use is streamed, not read whole.
TEST_F(UpdateServerTest, AGigabytePackageIsServedWithFlatMemory) {
  // The package is placed straight into the packages tree without publishing, since packages are
  // served by path alone.
  const fs::path big = root_ / "packages/9/big.zip";
  fs::create_directories(big.parent_path());
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, 1ull << 30);  // sparse: cheap to make, still read in full
  auto client = Serve();
  ASSERT_TRUE(client);
  uint64_t received = 0;
  // The callback only adds up chunk lengths, so the test keeps no copy of the body.
  auto answer = client->Get("/packages/9/big.zip", {}, [&](const char*, size_t length) { received += length; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(received, 1ull << 30);
  // VmHWM in /proc/<pid>/status is the peak resident set in kB. stol skips the padding after the
  // colon and stops at " kB".
  std::istringstream status(ReadFile("/proc/" + std::to_string(server_->pid()) + "/status"));
  std::string line;
  long peakKb = -1;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) peakKb = std::stol(line.substr(6));
  }
  ASSERT_GT(peakKb, 0);
  // A peak below 64 MiB while 1 GiB was sent shows the file was never held whole.
  EXPECT_LT(peakKb, 64 * 1024) << "peak resident memory of the server, kB";
}

}  // namespace
}  // namespace update_server::testing
