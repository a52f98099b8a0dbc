// Whole runs with signed releases: keys are made where the layer can sign.
#include "update/app/testing/update_flow_fixture.h"

namespace update::testing {
namespace {

// With the maker's public key beside the updater, only a release signed with
// its private key is installed.
TEST_F(UpdateFlowTest, WithADeployedKeyOnlyAReleaseSignedByTheMakerIsInstalled) {
  std::string out;
  for (const char* maker : {"maker", "stranger"})
    ASSERT_EQ(RunServerCommand({"keygen", "--out", root_ + "/" + maker}, &out), 0) << out;
  Publish({"--sign-key", root_ + "/maker/release_signing.key"});
  for (const char* deployed : {"stranger", "maker"}) {
    SCOPED_TRACE(std::string("deployed key: ") + deployed);
    fs::remove(install_ + "Logs/update.txt");
    fs::copy_file(root_ + "/" + deployed + "/release_signing.pub", install_ + kReleasePublicKeyFile,
                  fs::copy_options::overwrite_existing);
    Marker("updateNow.txt");
    EXPECT_EQ(Run({"/test"}), 1u);
    const bool maker = std::string(deployed) == "maker";
    EXPECT_EQ(Logged("准备进入更新逻辑"), maker);
    EXPECT_EQ(SetupRan(), maker);
    EXPECT_NE(Feedback().find(maker ? "Update Success" : "Signature Error"), std::string::npos) << Feedback();
  }
  EXPECT_EQ(ReadSignedFloor("1"), kNewVersion);

  // The suite put back to an old version (as an older installer would) is
  // not offered the signed release again: it is not newer than the floor.
  ASSERT_EQ(Tool({"install", "--root", root_, "--edition", "1", "--dir", install_, "--version", "1.0.0.0"}), 0);
  fs::remove(install_ + "Logs/update.txt");
  fs::remove(root_ + "/server/feedback.log");
  Marker("updateNow.txt");
  EXPECT_EQ(Run({"/test"}), 1u);
  EXPECT_TRUE(Logged("下载完成"));
  EXPECT_FALSE(Logged("准备进入更新逻辑"));
  EXPECT_NE(Feedback().find("not newer than the installed " + std::string(kNewVersion)), std::string::npos)
      << Feedback();
}

}  // namespace
}  // namespace update::testing
