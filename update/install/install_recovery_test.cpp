// An incremental copy killed at random moments, then the next run's recovery:
// the suite must always be one version, old or new, with its record to match.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "update/install/testing/install_fixture.h"
#include "platform/testing/files.h"

namespace update::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Tree = std::map<std::string, std::string>;

class RecoveryTest : public InstalledSuite {
 protected:
  static Tree MakeTree(std::mt19937& random, const std::string& tag, int files, int bigFiles) {
    Tree tree;
    for (int i = 0; i < files; ++i) {
      std::string text(1024 + random() % 16384, static_cast<char>('a' + random() % 26));
      tree["files/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt"] = tag + text;
    }
    for (int i = 0; i < bigFiles; ++i) tree["big/b" + std::to_string(i) + ".bin"] = tag + std::string(2 << 20, 'x');
    return tree;
  }

  static void WriteTree(const std::string& folder, const Tree& tree) {
    for (const auto& [name, text] : tree) WriteFile(folder + name, text);
  }

  bool Holds(const Tree& tree) const {
    for (const auto& [name, text] : tree)
      if (platform::testing::ReadFile(install_ + name) != text) return false;
    return true;
  }

  // No journal, no backup folder, and no file a killed run was writing
  // beside its target (named after the backup folder), at any level.
  bool NothingLeftOver() const {
    for (const auto& e : fs::recursive_directory_iterator(install_)) {
      std::string name = e.path().filename().string();
      if (name.rfind("Backup_", 0) == 0 || name == "update_journal.ini") return false;
    }
    return true;
  }

  // The install folder without its closing '/', which the standard
  // library's copy refuses on Windows.
  std::string InstallFolder() const { return install_.substr(0, install_.size() - 1); }

  void ResetInstall(const std::string& from) {
    fs::remove_all(InstallFolder());
    fs::copy(from, InstallFolder(), fs::copy_options::recursive);
    for (const char* key : {kVersionRecordKey, kVersionRecordKeyWow64})
      platform::registry::WriteString(platform::registry::Hive::LocalMachine, key, "DisplayVersion", "1.0.0.0");
  }
};

TEST_F(RecoveryTest, ACopyKilledAtTwentyRandomMomentsIsAlwaysRecoveredToOneVersion) {
  ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
  std::mt19937 random(std::random_device{}());
  const Tree original = MakeTree(random, "old ", 600, 4);
  Tree package = MakeTree(random, "new ", 600, 4);
  for (int i = 0; i < 20; ++i) package["files/added/a" + std::to_string(i) + ".txt"] = "added";
  WriteTree(install_, original);
  const std::string packageFolder = root_ + "/package/";
  WriteTree(packageFolder, package);
  const std::string pristine = root_ + "/pristine";
  fs::copy(InstallFolder(), pristine, fs::copy_options::recursive);
  const std::vector<std::string> run = {"incremental", packageFolder, "2.0.0.0", "--fast"};

  // One whole run tells when copying starts and how long it lasts.
  const auto start = Clock::now();
  platform::Process* whole = Start(install_ + "update.exe", run);
  std::chrono::milliseconds copyStart{0};
  while (!whole->Wait(1)) {
    if (copyStart.count() == 0 && fs::exists(install_ + "update_journal.ini"))
      copyStart = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ASSERT_EQ(whole->ExitCode(), 0u);
  ASSERT_TRUE(Holds(package));
  ASSERT_GT(copyStart.count(), 0);

  int consistent = 0, killedWhileCopying = 0;
  // Moments counted from the start of the copy, reaching a little past its end.
  std::uniform_int_distribution<long> moment(0, (duration - copyStart).count() * 6 / 5);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ResetInstall(pristine);
    platform::Process* driver = Start(install_ + "update.exe", run);
    while (!fs::exists(install_ + "update_journal.ini") && !driver->Wait(0)) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    driver->Terminate(9);
    ASSERT_TRUE(driver->Wait(10000));
    killedWhileCopying += fs::exists(install_ + "update_journal.ini");

    ASSERT_EQ(Driver({"recover"}), 0u);
    const bool old = Holds(original) && RecordedVersion(kVersionRecordKey) == "1.0.0.0";
    const bool updated = Holds(package) && RecordedVersion(kVersionRecordKey) == "2.0.0.0" &&
                         RecordedVersion(kVersionRecordKeyWow64) == "2.0.0.0";
    EXPECT_TRUE(old || updated);
    EXPECT_TRUE(NothingLeftOver());
    consistent += (old || updated) && NothingLeftOver();
  }
  std::cout << "copy from " << copyStart.count() << " ms to " << duration.count() << " ms; " << consistent
            << "/20 consistent; " << killedWhileCopying << " killed with a copy under way\n";
  EXPECT_EQ(consistent, 20);
  EXPECT_GT(killedWhileCopying, 0) << "no kill landed inside the copy";
}

}  // namespace
}  // namespace update::testing
