// Signed check answers: the reference server signs them with a key that only
// this system's layer can generate.
#include <gtest/gtest.h>

#include <algorithm>

#include "update/base/update_log.h"
#include "update/check/check_test_support.h"
#include "update/check/release_signature.h"

namespace update {
namespace {

namespace fs = std::filesystem;

using testing::BaseRequest;
using testing::LogCapture;
using testing::ReferenceServer;
using testing::RunServerCommand;
using testing::UpdateCheckTest;

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Unsigned answers pass until a signed one has held for the edition; from
// then on an unsigned answer is refused at once and nothing of it is used.
TEST_F(UpdateCheckTest, OnceASignedAnswerHeldAnUnsignedOneIsRefused) {
  ASSERT_EQ(RunServerCommand({"keygen", "--out", root_ + "/keys"}), 0);
  const std::string deployedKey = GetAppDir() + kReleasePublicKeyFile;
  fs::copy_file(root_ + "/keys/release_signing.pub", deployedKey, fs::copy_options::overwrite_existing);
  struct KeyRemoval {
    std::string path;
    ~KeyRemoval() { fs::remove(path); }
  } removal{deployedKey};
  Publish("3.0.10.0");
  const fs::path serverRoot = fs::path(root_) / "server";
  struct Step {
    const char* name;
    bool signedAnswers;
    bool offered;
    const char* logLine;
  } steps[] = {
      {"unsigned, none seen yet", false, true, nullptr},
      {"signed", true, true, "检查结果签名校验通过"},
      {"unsigned after a signed one", false, false, "检查结果签名校验失败：the answer is not signed"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> extra;
    if (step.signedAnswers) extra = {"--sign-key", root_ + "/keys/release_signing.key"};
    ReferenceServer server(serverRoot, extra);
    ASSERT_TRUE(server.running());
    profile_.checkUrl = server.checkUrl();
    UpdateCheckRequest request = BaseRequest();
    LogCapture log;
    manifest_ = UpdateManifest{};
    EXPECT_EQ(CheckForUpdate(request, profile_, manifest_, options_), step.offered);
    EXPECT_EQ(manifest_.versionCode, step.offered ? "3.0.10.0" : "");
    EXPECT_EQ(manifest_.downloadUrl.empty(), !step.offered);
    if (step.logLine) {
      EXPECT_TRUE(Has(log.Messages(), step.logLine));
    }
    EXPECT_EQ(server.Counters()["checkupdate"], 1) << "a refused answer is not asked again";
  }
}

}  // namespace
}  // namespace update
