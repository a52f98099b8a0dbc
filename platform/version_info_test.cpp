#include "platform/version_info.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/testing/run_program.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A file in memory, rewritten for each variant of a damaged program: the
// damage loops write thousands of variants, which a disk file makes slow.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("variant", MFD_CLOEXEC)) {}

  const std::string& Hold(const std::string& bytes) {
    EXPECT_EQ(ftruncate(fd_.get(), 0), 0);
    EXPECT_EQ(pwrite(fd_.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return path_;
  }

 private:
  UniqueFd fd_;
  std::string path_ = "/proc/self/fd/" + std::to_string(fd_.get());
};

class VersionInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pver-" + std::to_string(CurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Read(const std::string& path, bool* ok) {
    FileVersionInfo info{};
    *ok = ReadFileVersionInfo(path, &info);
    return *ok ? FormatVersion(info.file) + " " + FormatVersion(info.product) : "";
  }
  static std::string Read(const std::string& path) {
    bool ok;
    return Read(path, &ok);
  }
  void Stamp(const std::string& elf, std::vector<std::string> versions) {
    versions.insert(versions.begin(), elf);
    std::string error;
    auto p = StartProcess(STAMP_VERSION, JoinCommandLine(versions), "", ShowWindow::Hidden, &error);
    ASSERT_TRUE(p) << error;
    ASSERT_TRUE(p->Wait(30000));
    ASSERT_EQ(p->ExitCode(), 0u);
  }

  fs::path dir_;
};

TEST_F(VersionInfo, FormatsFourParts) {
  EXPECT_EQ(FormatVersion(VersionQuad{{3, 1, 0, 12}}), "3.1.0.12");
  EXPECT_EQ(FormatVersion(VersionQuad{{65535, 0, 0, 65535}}), "65535.0.0.65535");
}

// The Windows programs are linked at build time by the mingw-w64 binutils;
// without them the reader is untested, which must show as a failure.
::testing::AssertionResult FixtureBuilt(const std::string& file, const char* package) {
  if (std::filesystem::is_regular_file(std::string(PE_FIXTURE_DIR) + "/" + file))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << PE_FIXTURE_DIR "/" << file << " was not built: install "
                                       << package << " and build again";
}
constexpr const char* kMingw64 = "binutils-mingw-w64-x86-64";
constexpr const char* kMingw32 = "binutils-mingw-w64-i686";

TEST_F(VersionInfo, ReadsTheVersionResourceOfWindowsPrograms) {
  ASSERT_TRUE(FixtureBuilt("version64.exe", kMingw64));
  ASSERT_TRUE(FixtureBuilt("plain64.exe", kMingw64));
  EXPECT_EQ(Read(PE_FIXTURE_DIR "/version64.exe"), "1.2.3.4 5.6.7.8");
  bool ok = true;
  Read(PE_FIXTURE_DIR "/plain64.exe", &ok);
  EXPECT_FALSE(ok) << "a program without a version resource";
}

TEST_F(VersionInfo, Reads32BitWindowsPrograms) {
  ASSERT_TRUE(FixtureBuilt("version32.exe", kMingw32));
  EXPECT_EQ(Read(PE_FIXTURE_DIR "/version32.exe"), "1.2.3.4 5.6.7.8");
}

TEST_F(VersionInfo, DamagedProgramsNeverGiveWrongNumbers) {
  ASSERT_TRUE(FixtureBuilt("version64.exe", kMingw64));
  const std::string good = Slurp(PE_FIXTURE_DIR "/version64.exe");
  ASSERT_GT(good.size(), 1024u);
  const std::string right = "1.2.3.4 5.6.7.8";

  MemoryFile variant;
  // Every truncation: false, or the right numbers when the cut only lost padding.
  for (size_t len = 0; len < good.size(); ++len) {
    bool ok;
    std::string got = Read(variant.Hold(good.substr(0, len)), &ok);
    ASSERT_TRUE(!ok || got == right) << "cut at " << len << ": " << got;
    if (len < good.size() / 2) {
      ASSERT_FALSE(ok) << "cut at " << len;
    }
  }

  // Every single damaged byte outside the version numbers themselves: false,
  // or the right numbers. Damaged offsets, counts and sizes must not lead the
  // reader to other bytes.
  const size_t signature = good.find("\xBD\x04\xEF\xFE");
  ASSERT_NE(signature, std::string::npos);
  const size_t numbersBegin = signature + 8, numbersEnd = numbersBegin + 16;
  for (size_t at = 0; at < good.size(); ++at) {
    if (at >= numbersBegin && at < numbersEnd) continue;
    for (char damage : {'\xFF', '\x80', '\x00'}) {
      std::string bad = good;
      if (bad[at] == damage) continue;
      bad[at] = damage;
      bool ok;
      std::string got = Read(variant.Hold(bad), &ok);
      ASSERT_TRUE(!ok || got == right) << "byte " << at << " damaged: " << got;
    }
  }
}

TEST_F(VersionInfo, ReadsTheNoteStampedIntoNativePrograms) {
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

  auto stamped = StartProcess(elf, "exit 9", "", ShowWindow::Hidden);
  ASSERT_TRUE(stamped);
  ASSERT_TRUE(stamped->Wait(10000));
  EXPECT_EQ(stamped->ExitCode(), 9u) << "stamping leaves the program runnable";
}

TEST_F(VersionInfo, TheStamperRefusesBadVersionsAndLeavesTheProgramAlone) {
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
  EXPECT_EQ(files, 1u) << "no note or stamped copy left behind";
}

TEST_F(VersionInfo, OtherFilesAnswerFalse) {
  for (const std::string& path :
       {(dir_ / "missing.exe").string(), dir_.string(), Write("empty.exe", ""),
        Write("text.exe", "MZ but not really a program"), Write("elf.exe", "\x7f" "ELF\x02\x01")}) {
    bool ok = true;
    Read(path, &ok);
    EXPECT_FALSE(ok) << path;
  }
}

}  // namespace
}  // namespace platform
