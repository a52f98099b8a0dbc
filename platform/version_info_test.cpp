#include "platform/version_info.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/positional_file.h"
#include "testdata/version_info_fixture.h"

#ifdef __linux__
#include <sys/mman.h>

#include "platform/unique_fd.h"
#endif

namespace platform {
namespace {

using testing::VersionInfo;

// One file rewritten for each variant of a damaged program. The damage loops
// write thousands of variants, so on Linux it lives in memory.
class VariantFile {
 public:
  explicit VariantFile(const std::string& diskPath) : path_(diskPath) {
#ifdef __linux__
    path_ = "/proc/self/fd/" + std::to_string(memory_.get());
#endif
    file_ = PositionalFile::Open(path_, PositionalFile::Mode::CreateEmpty);
    EXPECT_TRUE(file_.valid()) << path_;
  }

  const std::string& Hold(const std::string& bytes) {
    EXPECT_TRUE(file_.Truncate(0) && file_.WriteAt(0, bytes.data(), bytes.size())) << path_;
    return path_;
  }

 private:
#ifdef __linux__
  UniqueFd memory_{memfd_create("variant", MFD_CLOEXEC)};
#endif
  std::string path_;
  PositionalFile file_;
};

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
  const std::string good = testing::ReadFile(PE_FIXTURE_DIR "/version64.exe");
  ASSERT_GT(good.size(), 1024u);
  const std::string right = "1.2.3.4 5.6.7.8";

  VariantFile variant(Write("variant.exe", ""));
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
