#include "platform/drives.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>

#include "platform/file_io.h"
#include "platform/machine_root.h"

#include "platform/testing/environment.h"
#include "testdata/temp_machine_root.h"

namespace platform {
namespace {

class DrivesTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    std::filesystem::create_directories(root_ + "/drives/c");
    std::filesystem::create_directories(root_ + "/media/usb");
    std::filesystem::create_directories(root_ + "/elsewhere");
    WriteRootFile("drives.ini",
                  "[E]\nPath=media/usb\nType=removable\n"
                  "[f]\nPath=media/empty\nType=Removable\nMedium=0\n"
                  "[G]\nPath=" + root_ + "/elsewhere/\nType=cdrom\n"
                  "[H]\nPath=elsewhere\nType=tape\n");
  }
};

TEST_F(DrivesTest, DriveMapGivesFolderTypeAndReadiness) {
  struct Case {
    char letter;
    std::string folder;
    uint32_t type;
    bool ready;
  } cases[] = {
      {'C', root_ + "/drives/c", DRIVE_FIXED, true},       // by folder, no section
      {'c', root_ + "/drives/c", DRIVE_FIXED, true},
      {'E', root_ + "/media/usb", DRIVE_REMOVABLE, true},
      {'F', root_ + "/media/empty", DRIVE_REMOVABLE, false},  // no medium
      {'G', root_ + "/elsewhere", DRIVE_CDROM, true},      // absolute path
      {'H', root_ + "/elsewhere", DRIVE_UNKNOWN, true},
      {'D', "", DRIVE_NO_ROOT_DIR, false},
      {'?', "", DRIVE_NO_ROOT_DIR, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriveFolder(c.letter), c.folder) << c.letter;
    EXPECT_EQ(GetDriveType(c.letter), c.type) << c.letter;
    EXPECT_EQ(IsVolumeReady(c.letter), c.ready) << c.letter;
  }
  // Inserting a medium is an edit of the map, seen at once.
  std::filesystem::create_directories(root_ + "/media/empty");
  EXPECT_FALSE(IsVolumeReady('F'));
  WriteRootFile("drives.ini", "[F]\nPath=media/empty\nType=removable\nMedium=1\n");
  EXPECT_TRUE(IsVolumeReady('F'));
  EXPECT_EQ(DriveFolder('E'), "") << "E is gone from the new map";
}

TEST_F(DrivesTest, WindowsPathsBecomeLocalPaths) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"C:\\Users\\x\\Documents", root_ + "/drives/c/Users/x/Documents"},
      {"c:/Users/x/Documents/", root_ + "/drives/c/Users/x/Documents/"},
      {"C:\\\\Program Files (x86)\\\\Zu\\\\", root_ + "/drives/c/Program Files (x86)/Zu/"},
      {"e:\\game.apk", root_ + "/media/usb/game.apk"},
      {"C:\\", root_ + "/drives/c/"},
      {"C:", root_ + "/drives/c/"},
      {"D:\\nothing", ""},
      {"/already/local\\part", "/already/local/part"},
      {"relative\\name.ini", "relative/name.ini"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLocalPath(c.in), c.out) << c.in;

  // The layer's own folders lie inside the machine root and are real paths
  // already, also where the root itself starts with a drive letter (Windows).
  std::string documents = DocumentsDir();
  for (char& ch : documents) if (ch == '\\') ch = '/';
  EXPECT_EQ(ToLocalPath(DocumentsDir()), documents);
  EXPECT_EQ(ToLocalPath(DocumentsDir() + "\\Zu"), documents + "/Zu");
}

#ifdef _WIN32
// Without a root the system's own drives answer: C is fixed and ready on
// every Windows (and Wine), and a letter without a drive has no folder.
TEST(DrivesWithoutRootTest, TheSystemsDrivesAnswer) {
  platform::testing::UnsetEnvironment("LUMITRACK_SYSROOT");
  ResetMachineRootForTests();
  EXPECT_EQ(DriveFolder('c'), "C:");
  EXPECT_EQ(GetDriveType('C'), DRIVE_FIXED);
  EXPECT_TRUE(IsVolumeReady('C'));
  EXPECT_EQ(ToLocalPath("c:\\windows\\\\system32\\"), "C:/windows/system32/");
  EXPECT_TRUE(DirectoryExists(ToLocalPath("c:\\windows")));
  int absent = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (GetDriveType(letter) != DRIVE_NO_ROOT_DIR) continue;
    ++absent;
    EXPECT_EQ(DriveFolder(letter), "") << letter;
    EXPECT_FALSE(IsVolumeReady(letter)) << letter;
    EXPECT_EQ(ToLocalPath(std::string(1, letter) + ":\\x"), "") << letter;
  }
  EXPECT_GT(absent, 0) << "some letter has no drive";
}
#else
TEST(DrivesWithoutRootTest, DriveCIsTheHomeFolder) {
  platform::testing::UnsetEnvironment("LUMITRACK_SYSROOT");
  platform::testing::SetEnvironment("USER", "lt-user-without-volumes");
  ResetMachineRootForTests();
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  EXPECT_EQ(GetDriveType('C'), DRIVE_FIXED);
  // Letters without a volume: removable drives without a medium.
  EXPECT_EQ(GetDriveType('D'), DRIVE_REMOVABLE);
  EXPECT_FALSE(IsVolumeReady('D'));
  EXPECT_EQ(DriveFolder('Z'), "");
  EXPECT_EQ(GetDriveType('B'), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(ToLocalPath("C:\\Users\\x"), (home == "/" ? "" : home) + "/Users/x");
}

// The desktop's mount folders are outside any test root: the test needs to
// create them (as root, as CI runs it) and fails where it cannot.
TEST(DrivesWithoutRootTest, MountedVolumesAreRemovableDrivesAfterC) {
  platform::testing::UnsetEnvironment("LUMITRACK_SYSROOT");
  ResetMachineRootForTests();
  std::string user = "lt-drives-" + std::to_string(::getpid());
  std::string media = "/media/" + user, runMedia = "/run/media/" + user;
  std::error_code ec;
  std::filesystem::create_directories(media + "/STICK", ec);
  ASSERT_FALSE(ec) << "cannot create " << media << ": " << ec.message()
                   << " (run as a user that may write under /media and /run/media)";
  std::filesystem::create_directories(media + "/CARD", ec);
  std::filesystem::create_directories(runMedia + "/PHONE", ec);
  ASSERT_FALSE(ec) << "cannot create " << runMedia << ": " << ec.message()
                   << " (run as a user that may write under /media and /run/media)";
  platform::testing::SetEnvironment("USER", user);

  EXPECT_EQ(DriveFolder('D'), media + "/CARD");
  EXPECT_EQ(DriveFolder('e'), media + "/STICK");
  EXPECT_EQ(DriveFolder('F'), runMedia + "/PHONE");
  EXPECT_EQ(GetDriveType('D'), DRIVE_REMOVABLE);
  EXPECT_TRUE(IsVolumeReady('F'));
  EXPECT_EQ(GetDriveType('G'), DRIVE_REMOVABLE);
  EXPECT_FALSE(IsVolumeReady('G'));
  EXPECT_EQ(ToLocalPath("e:\\game.apk"), media + "/STICK/game.apk");

  std::filesystem::remove(media + "/CARD");  // unmounted: the next volume moves up
  EXPECT_EQ(DriveFolder('D'), media + "/STICK");
  EXPECT_FALSE(IsVolumeReady('F'));

  std::filesystem::remove_all(media, ec);
  std::filesystem::remove_all(runMedia, ec);
}
#endif

}  // namespace
}  // namespace platform
