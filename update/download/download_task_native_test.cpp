// The download step with a deployed release key: the reference server makes
// the keys, which it can only do where Ed25519 keys can be generated.
#include <gtest/gtest.h>

#include "base/md5.h"
#include "platform/testing/run_program.h"
#include "update/download/testing/download_task_fixture.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using download_testing::DownloadTaskTest;
using download_testing::InOrder;
using download_testing::kUpdateType;
using download_testing::kVersion;
using testing::LogCapture;
using testing::ReadFile;
using testing::RunServerCommand;
using testing::WriteFileText;

// With the maker's public key beside the updater, a release must be signed by
// that key, unaltered and newer; a failure is handled like a checksum failure.
TEST_F(DownloadTaskTest, ADeployedKeyAdmitsOnlyTheMakersUnalteredSignedRelease) {
  for (const char* keys : {"keys", "other-keys"}) {
    ASSERT_EQ(RunServerCommand({"keygen", "--out", root_ + "/" + keys}), 0);
  }
  const std::string release = root_ + "/release";
  ASSERT_EQ(RunServerCommand({"publish", "--root", root_ + "/server", "--edition", "1", "--version", "3.0.11.0",
                              "--from-folder", release, "--update-type", std::to_string(kUpdateType),
                              "--sign-key", root_ + "/keys/release_signing.key"}),
            0);
  ASSERT_TRUE(Check());
  ASSERT_EQ(manifest_.versionCode, "3.0.11.0");
  ASSERT_FALSE(manifest_.releaseSignature.empty());
  // Any program with a version record stands in for the installed launcher.
  const std::string launcher = GetAppDir() + profile_.edition->launcherExe;
  struct LauncherRemoval {
    std::string path;
    ~LauncherRemoval() { fs::remove(path); }
  } removal{launcher};
  auto placeLauncher = [&](bool versioned) {
    fs::remove(launcher);
    if (!versioned) return;
    fs::copy_file(UPDATE_SERVER, launcher);
    std::string error;
    ASSERT_EQ(platform::testing::RunProgram(STAMP_VERSION, {launcher, "3.0.10.0"}, &error), 0) << error;
  };
  struct Case {
    const char* name;
    const char* key;
    bool unsigned_;
    bool alterPackage;  // a changed package under a matching MD5, as a compromised server would send
    bool versionedLauncher;
    std::string reason;
  } cases[] = {
      {"signed by the maker", "keys", false, false, true, ""},
      {"unsigned", "keys", true, false, true, "the release is not signed"},
      {"altered package", "keys", false, true, true, "the package's SHA-256 differs from the signed one"},
      {"another maker's key", "other-keys", false, false, true, "the signature does not match the release"},
      {"installed version unreadable", "keys", false, false, false, "the installed version cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    placeLauncher(c.versionedLauncher);
    fs::remove(server_->root() / "feedback.log");
    fs::create_directories(profile_.downloadFolder);
    fs::copy_file(root_ + "/" + c.key + "/release_signing.pub", deployedKey_, fs::copy_options::overwrite_existing);
    UpdateManifest offered = manifest_;
    if (c.unsigned_) offered.releaseSignature.clear();
    DownloadTask task(profile_, offered, false, 0);
    ASSERT_EQ(task.PrepareDownload(), 1);
    ASSERT_EQ(task.Download(), 1);
    if (c.alterPackage) {
      std::string bytes = ReadFile(task.packagePath());
      bytes[bytes.size() / 2] ^= 1;
      WriteFileText(task.packagePath(), bytes);
      offered.checkCode = Md5Hex(bytes);
    }
    LogCapture log;
    EXPECT_EQ(task.VerifyPackage(), c.reason.empty() ? 1 : 0);
    EXPECT_EQ(fs::exists(profile_.downloadFolder), c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_TRUE(InOrder(log.Messages(), {"更新包校验通过", "更新包签名校验通过"}));
      EXPECT_EQ(Feedback(), "");
      continue;
    }
    EXPECT_TRUE(InOrder(log.Messages(), {"更新包校验通过", "更新包签名校验失败：" + c.reason, "签名错误，发送反馈"}));
    EXPECT_NE(Feedback().find("code=1&msg=Signature Error&info=info:[reason=" + c.reason + "]"), std::string::npos)
        << Feedback();
  }
}

}  // namespace
}  // namespace update
