// The peer-to-peer library binding and the hand-over rules of a second start,
// in process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/positional_file.h"
#include "platform/testing/environment.h"
#include "platform/testing/files.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"
#include "update/app/main_dialog.h"
#include "update/app/update_app.h"
#include "update/base/update_commands.h"
#include "update/download/p2p_library.h"
#include "update/profile/product_profile.h"

namespace update {
namespace {

// As the download step loads it: from the file opened for its check.
bool LoadFrom(P2PLibrary& library, const std::string& path) {
  const platform::PositionalFile file =
      platform::PositionalFile::Open(path, platform::PositionalFile::Mode::ReadOnlyPinned);
  return library.Load(file, path);
}

class P2PLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::SetEnvironment("P2P_PROBE_RECORD", record_); }
  void TearDown() override {
    platform::testing::UnsetEnvironment("P2P_PROBE_RECORD");
    platform::testing::UnsetEnvironment("P2P_PROBE_THROW");
  }
  std::string Calls() const { return platform::testing::ReadFile(record_); }

  platform::testing::TempFolder scratch_;
  std::string record_ = scratch_.File("calls.txt");
};

TEST_F(P2PLibraryTest, CallsNothingUntilLoadedAndNeedsAllFourEntryPoints) {
  P2PLibrary library;
  EXPECT_EQ(library.Stop(), 0);
  EXPECT_EQ(library.End(), 0);

  EXPECT_FALSE(LoadFrom(library, scratch_.File("missing.dll")));
  EXPECT_FALSE(LoadFrom(library, P2P_PROBE_NOEND));
  EXPECT_FALSE(library.loaded());
  EXPECT_EQ(library.Stop(), 0);
  EXPECT_EQ(Calls(), "");

  ASSERT_TRUE(LoadFrom(library, P2P_PROBE_FULL));
  EXPECT_EQ(library.Stop(), 1);
  EXPECT_EQ(library.End(), 1);
  EXPECT_EQ(Calls(), "stop null 0\nend\n");
}

TEST_F(P2PLibraryTest, ExceptionFromTheLibraryBecomesZero) {
  platform::testing::SetEnvironment("P2P_PROBE_THROW", "1");
  P2PLibrary library;
  ASSERT_TRUE(LoadFrom(library, P2P_PROBE_FULL));
  EXPECT_EQ(library.Stop(), 0);
  EXPECT_EQ(library.End(), 1);
  EXPECT_EQ(Calls(), "stop null 0\nend\n");
}

TEST_F(P2PLibraryTest, StopPeerDownloadStopsThenEndsTheLoadedLibrary) {
  ASSERT_TRUE(LoadFrom(P2PLibrary::Instance(), P2P_PROBE_FULL));
  EXPECT_EQ(StopPeerDownload(), 0);
  EXPECT_EQ(Calls(), "stop null 0\nend\n");
}

TEST(SecondInstanceHandOver, AdoptsTheSecondStartsWishes) {
  struct Case {
    std::uint32_t own, other;
    bool ignored, leavesSilent;
    std::uint32_t after;
  } cases[] = {
      // A silent second start changes nothing, not even the other bits.
      {kOptSilent, kOptSilent | kOptP2P, true, false, kOptSilent},
      // A visible one ends silent mode.
      {kOptSilent, 0, false, true, 0},
      {kOptSilent | kOptUpdateToV5, kOptManual, false, true, kOptUpdateToV5},
      // P2P is adopted only by a run that was not started by the launcher...
      {0, kOptP2P | kOptFileMissing, false, false, kOptP2P | kOptFileMissing},
      {kOptFromLauncher, kOptP2P, false, false, kOptFromLauncher},
      // ...and the launcher bit of the same message counts already.
      {0, kOptFromLauncher | kOptP2P, false, false, kOptFromLauncher},
      // Other bits are not adopted and nothing but silent is cleared.
      {kOptNoExistV5, kOptDownload | kOptManual | kOptUpdateToV5 | kOptNoExistV5, false, false,
       kOptNoExistV5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "own 0x" << c.own << " other 0x" << c.other);
    SecondInstanceHandOver result = HandOverFromSecondInstance(c.own, c.other);
    EXPECT_EQ(result.ignored, c.ignored);
    EXPECT_EQ(result.leavesSilent, c.leavesSilent);
    EXPECT_EQ(result.flags, c.after);
  }
}

// The hand-over arrives at the dialog as posted commands; what they do lands
// in the run's state that the dialog owns.
TEST(MainDialogRunState, SecondStartsAndTheMainWindowChangeTheDialogsState) {
  platform::testing::EnsureApplication();
  CUpdateMainDlg dialog(OptionFlags{kOptSilent | kOptUpdateToV5});

  dialog.Send(UM_UPDATE_COMMAND, CMD_SECOND_INSTANCE, kOptP2P | kOptFileMissing);
  EXPECT_EQ(dialog.state().options().bits, kOptUpdateToV5 | kOptP2P | kOptFileMissing) << "left silent";
  dialog.Send(UM_UPDATE_COMMAND, CMD_SECOND_INSTANCE, kOptSilent | kOptFromLauncher);
  EXPECT_EQ(dialog.state().options().bits, kOptUpdateToV5 | kOptP2P | kOptFileMissing) << "silent start ignored";
  dialog.Send(UM_UPDATE_COMMAND, CMD_SECOND_INSTANCE, kOptFromLauncher);
  EXPECT_EQ(dialog.state().options().bits, kOptUpdateToV5 | kOptP2P | kOptFileMissing | kOptFromLauncher);

  EXPECT_EQ(dialog.state().suiteMainWindow, 0u);
  dialog.Send(UM_UPDATE_COMMAND, CMD_MAIN_WINDOW, 1234);
  EXPECT_EQ(dialog.state().suiteMainWindow, 1234u);
  dialog.Destroy();
}

}  // namespace
}  // namespace update
