// stamp_version gives test programs a version record: the note of native
// programs (ELF), the version resource of Windows programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/testing/run_program.h"
#include "platform/version_info.h"
#include "testdata/version_info_fixture.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class VersionStamp : public testing::VersionInfo {
 protected:
  void Stamp(const std::string& elf, std::vector<std::string> versions) {
    versions.insert(versions.begin(), elf);
    std::string error;
    auto p = StartProcess(STAMP_VERSION, JoinCommandLine(versions), "", ShowWindow::Hidden, &error);
    ASSERT_TRUE(p) << error;
    ASSERT_TRUE(p->Wait(30000));
    ASSERT_EQ(p->ExitCode(), 0u);
  }
};

TEST_F(VersionStamp, ReadsTheVersionStampedIntoPrograms) {
  const std::string elf = (dir_ / "Zuze.exe").string();
  fs::copy_file(PROC_CHILD, elf);
  bool ok = true;
  Read(elf, &ok);
  EXPECT_FALSE(ok) << "an unstamped program";

  Stamp(elf, {"1.2.3.4", "5.6.7.65535"});
  EXPECT_EQ(Read(elf), "1.2.3.4 5.6.7.65535");
  // Parts of 32768 and more fill the top bit of a 32-bit word.
  Stamp(elf, {"65535.4.32768.0", "40000.1.65535.65535"});
  EXPECT_EQ(Read(elf), "65535.4.32768.0 40000.1.65535.65535");

#ifdef _WIN32
  // Windows keeps a running program's file from being replaced: the stamper
  // fails and leaves it as it was.
  auto running = StartProcess(elf, "sleep 20000 0", "", ShowWindow::Hidden);
  ASSERT_TRUE(running);
  EXPECT_EQ(testing::RunProgram(STAMP_VERSION, {elf, "2.0.0.1"}), 1);
  EXPECT_EQ(Read(elf), "65535.4.32768.0 40000.1.65535.65535");
  EXPECT_FALSE(running->Wait(0));
  running->Terminate(0);
  ASSERT_TRUE(running->Wait(10000));
  Stamp(elf, {"2.0.0.1"});
  EXPECT_EQ(Read(elf), "2.0.0.1 2.0.0.1") << "product version defaults to the file version";
#else
  // A running stand-in can be restamped; it keeps running and is still
  // listed under its path.
  auto running = StartProcess(elf, "sleep 20000 0", "", ShowWindow::Hidden);
  ASSERT_TRUE(running);
  Stamp(elf, {"2.0.0.1"});
  EXPECT_EQ(Read(elf), "2.0.0.1 2.0.0.1") << "product version defaults to the file version";
  EXPECT_FALSE(running->Wait(0));
  bool listed = false;
  for (const ProcessEntry& e : ListProcesses()) {
    if (e.pid == running->pid()) listed = e.exePath == fs::canonical(elf).string();
  }
  EXPECT_TRUE(listed);
  running->Terminate(0);
#endif

  auto stamped = StartProcess(elf, "exit 9", "", ShowWindow::Hidden);
  ASSERT_TRUE(stamped);
  ASSERT_TRUE(stamped->Wait(10000));
  EXPECT_EQ(stamped->ExitCode(), 9u) << "stamping leaves the program runnable";
}

TEST_F(VersionStamp, TheStamperRefusesBadVersionsAndLeavesTheProgramAlone) {
  const std::string elf = (dir_ / "Zuze.exe").string();
  fs::copy_file(PROC_CHILD, elf);
  Stamp(elf, {"1.2.3.4"});
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{elf}, 2},
      {{elf, "1.2.3.4", "1.2.3.4", "extra"}, 2},
      {{elf, "1.2.3"}, 1},
      {{elf, "1.2.3.4.5"}, 1},
      {{elf, "1.2.3.65536"}, 1},
      {{elf, "1.2..4"}, 1},
      {{elf, "1.2.3.4", "1.2.3.x"}, 1},
      {{elf, "-1.2.3.4"}, 1},
      {{(dir_ / "missing.exe").string(), "1.2.3.4"}, 1},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(testing::RunProgram(STAMP_VERSION, c.args, &error), c.exitCode) << c.args.back() << error;
  }
  EXPECT_EQ(Read(elf), "1.2.3.4 1.2.3.4");
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u) << "no note, resource or stamped copy left behind";
}

}  // namespace
}  // namespace platform
