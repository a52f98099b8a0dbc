// Unpacking archives made by real ZIP writers, and archives broken on purpose.
#include "update/install/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/positional_file.h"
#include "update/base/testing/log_capture.h"
#include "update/install/package_entries.h"
#include "update/install/testing/test_zips.h"
#include "update/install/testing/zip_builder.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using testing::GenericText;
using testing::ReadFile;
using testing::TestZips;
using testing::TreeContents;
using testing::WriteFile;

// The modification time, in Unix seconds, that the generator script stamps on every file of the
// tree.
constexpr std::int64_t kTreeModified = 1600000000;  // what make_test_zips.py stamps

std::int64_t ModifiedSeconds(const fs::path& path) {
  // file_clock::to_sys turns the filesystem clock into system_clock, so the result is comparable
  // with kTreeModified.
  const auto time = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Where the record with `signature` for entry `name` starts (central
// directory "PK\1\2", name at 46; local header "PK\3\4", name at 30).
std::size_t RecordOf(const std::string& zip, const std::string& signature, std::size_t nameAt,
                     const std::string& name) {
  // Every occurrence of the signature is tried, because the same four bytes may also turn up
  // inside entry data; the name found at the fixed offset tells the records apart, and the first
  // match wins.
  for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
    if (zip.compare(at + nameAt, name.size(), name) == 0) return at;
  }
  // After reporting the failure it answers 0, so the caller goes on to edit at the start of the
  // archive instead of crashing.
  ADD_FAILURE() << name << " is not in the archive";
  return 0;
}

std::size_t DirectoryRecord(const std::string& zip, const std::string& name) {
  // In a central directory record the name follows 46 fixed bytes.
  return RecordOf(zip, std::string("PK\x01\x02", 4), 46, name);
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // Writes little-endian; the caller must make sure that at + 4 lies within bytes.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

class UnpackTest : public testing::UnpackFolder {
 protected:
  // A copy of an archive in the scratch folder, changed by `edit`.
  template <typename Edit>
  fs::path Broken(const std::string& name, Edit edit) const {
    // The fixture is copied and then edited, because TestZips() is made only once per process and
    // shared by every test.
    std::string bytes = ReadFile(Zip(name));
    edit(bytes);
    const fs::path path = scratch_.path() / ("broken-" + name);
    WriteFile(path, bytes);
    return path;
  }
  // Everything written except `missing` equals the source tree.
  void ExpectTreeWithout(const std::string& missing) const {
    // Keys are relative paths, so the failed entry is erased by its archive name.
    auto expected = TreeContents(TestZips() / "tree");
    expected.erase(missing);
    EXPECT_EQ(TreeContents(Out()), expected);
  }
};

// Run once for each archive in kWriterZips; every writer's archive must unpack to the same tree.
class WriterTest : public UnpackTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WriterTest, EveryEntryArrivesWithItsBytesReadOnlyMarkAndTime) {
  UnpackResult result;
  // On failure the message shows the archive error and, if there is one, the first entry problem.
  ASSERT_EQ(UnpackInto(Zip(GetParam()).string(), Out().string(), &result), 1)
      << result.archiveError << (result.problems.empty() ? "" : result.problems[0].entry + ": " + result.problems[0].reason);
  EXPECT_EQ(TreeContents(Out()), TreeContents(TestZips() / "tree"));
  // The tree holds 7 files; folder entries go to foldersMade instead.
  EXPECT_EQ(result.filesWritten, 7u);

  // readonly.txt must come out without owner write and readme.txt with it, whether the writer
  // stored MS-DOS attribute bits or a Unix mode.
  EXPECT_EQ(fs::status(Out() / "readonly.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(fs::status(Out() / "readme.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  // Writers that keep only the MS-DOS time have two-second steps.
  for (const char* file : {"readme.txt", "bin/random.bin", "empty.txt", "docs/deep/nested/note.txt"}) {
    // Writers that store an NTFS or Unix time field are exact; the tolerance of 2 covers the
    // others.
    EXPECT_NEAR(ModifiedSeconds(Out() / file), kTreeModified, 2) << file;
  }
  // Nothing staged is left behind.
  for (const auto& [name, bytes] : TreeContents(Out())) EXPECT_EQ(name.find(".~"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterTest,
                         ::testing::ValuesIn(testing::kWriterZips),
                         [](const auto& param) {
                           std::string name = param.param;
                           // gtest parameter names allow only letters, digits and underscores:
                           // "infozip-stream.zip" becomes "infozip_stream_zip".
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

TEST_F(UnpackTest, TheWriterFixturesHoldZip64RecordsAndDataDescriptors) {
  // Otherwise the writer table above would not test what it claims.
  const std::string zip64 = ReadFile(Zip("infozip64.zip"));
  // The ZIP64 end-locator signature must appear in infozip64.zip, and the data-descriptor
  // signature in each streamed archive.
  EXPECT_NE(zip64.find(std::string("PK\x06\x07", 4)), std::string::npos);
  for (const char* streamed : {"infozip-stream.zip", "python64-stream.zip"}) {
    const std::string bytes = ReadFile(Zip(streamed));
    EXPECT_NE(bytes.find(std::string("PK\x07\x08", 4)), std::string::npos) << streamed;
  }
}

TEST_F(UnpackTest, ACrcMismatchFailsThatEntryOnlyAndKeepsTheFileItWouldHaveReplaced) {
  const fs::path zip = Broken("stored.zip", [](std::string& bytes) {
    // readme.txt is stored: flip a byte of its content.
    const std::size_t at = bytes.find("line 4000: the quick");
    ASSERT_NE(at, std::string::npos);
    // Flipping one bit keeps every size the same, so only the CRC check at the end of Extract can
    // catch it.
    bytes[at] ^= 0x20;
  });
  // A file already at the entry's name; since the failing entry is never committed, this content
  // must survive.
  WriteFile(Out() / "readme.txt", "the old readme\n");
  UnpackResult result;
  EXPECT_EQ(UnpackInto(zip.string(), Out().string(), &result), 0);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].entry, "readme.txt");
  EXPECT_NE(result.problems[0].reason.find("CRC-32 mismatch"), std::string::npos) << result.problems[0].reason;
  EXPECT_FALSE(result.problems[0].refused);
  EXPECT_EQ(ReadFile(Out() / "readme.txt"), "the old readme\n");
  auto expected = TreeContents(TestZips() / "tree");
  expected["readme.txt"] = "the old readme\n";
  // Every other entry is still written, and only readme.txt keeps its old content.
  EXPECT_EQ(TreeContents(Out()), expected);
}

TEST_F(UnpackTest, AnEntryThatInflatesPastItsDeclaredSizeIsCutThereAndFails) {
  const fs::path zip = Broken("python.zip", [](std::string& bytes) {
    // Offset 24 of a directory record is the uncompressed size. Declaring 100 bytes makes
    // ExtractDeflated hand over 100 bytes and then fail; the partly written file is never
    // committed.
    PutLe32(bytes, DirectoryRecord(bytes, "readme.txt") + 24, 100);
  });
  UnpackResult result;
  EXPECT_EQ(UnpackInto(zip.string(), Out().string(), &result), 0);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].reason, "its content runs past its declared size of 100 bytes");
  // readme.txt must be absent altogether, not present in part.
  ExpectTreeWithout("readme.txt");
}

TEST_F(UnpackTest, EntriesThatCannotBeReadFailWithTheirReason) {
  const struct {
    std::string zip;
    std::string reason;
  } cases[] = {
      {"secret.zip", "it is password-protected"},
      {"bzip2.zip", "compression method 12 is not supported"},
  };
  for (const auto& c : cases) {
    UnpackResult result;
    // Each case unpacks into its own subfolder, so one case's files cannot affect another.
    EXPECT_EQ(UnpackInto(Zip(c.zip).string(), (Out() / c.zip).string(), &result), 0) << c.zip;
    ASSERT_FALSE(result.problems.empty()) << c.zip;
    EXPECT_EQ(result.problems[0].reason, c.reason) << c.zip;
  }
  // Broken deflate data inside readme.txt, found by content or by checksum.
  const fs::path zip = Broken("python.zip", [](std::string& bytes) {
    // The local header's name starts at byte 30; bytes 200 to 259 from the header's start fall
    // inside readme.txt's deflated data.
    const std::size_t local = RecordOf(bytes, std::string("PK\x03\x04", 4), 30, "readme.txt");
    for (std::size_t i = local + 200; i < local + 260; ++i) bytes[i] = '\xff';
  });
  UnpackResult result;
  EXPECT_EQ(UnpackInto(zip.string(), (Out() / "deflate").string(), &result), 0);
  ASSERT_EQ(result.problems.size(), 1u);
  // Depending on where the damage lands, the inflater fails or the CRC does, so only the entry is
  // checked, not the reason.
  EXPECT_EQ(result.problems[0].entry, "readme.txt");
}

TEST_F(UnpackTest, ACutOrMissingArchiveFailsWholeAndIsLogged) {
  const std::string whole = ReadFile(Zip("python.zip"));
  testing::LogCapture log;
  // Cuts at 0 and 21 fall under the 22-byte end record and give "too short"; cutting one byte
  // makes the last record's comment length reach past the end of the file, so FindEndRecord skips
  // it. Every cut must fail the archive as a whole.
  for (std::size_t cut : {std::size_t{0}, std::size_t{21}, whole.size() / 2, whole.size() - 30, whole.size() - 1}) {
    const fs::path zip = scratch_.path() / ("cut-" + std::to_string(cut) + ".zip");
    WriteFile(zip, whole.substr(0, cut));
    UnpackResult result;
    EXPECT_EQ(UnpackInto(zip.string(), Out().string(), &result), 0) << cut;
    EXPECT_NE(result.archiveError, "") << cut;
  }
  UnpackResult missing;
  const std::string path = (scratch_.path() / "none.zip").string();
  // Opening fails, so the system's text becomes archiveError; none of these runs gets as far as
  // making Out().
  EXPECT_EQ(UnpackInto(path, Out().string(), &missing), 0);
  EXPECT_NE(missing.archiveError, "") << "the system's own words for a missing file";
  EXPECT_FALSE(fs::exists(Out()));
  const auto messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  // reader.refused() is false for a file that could not be opened, so the last line logged is the
  // missing-file line followed by the path.
  EXPECT_EQ(messages.back(), "ZIP文件不存在，路径：" + path);
}

TEST_F(UnpackTest, ARefusedArchiveWritesNothingAndIsLoggedWithItsReason) {
  // Its first entry is honest; the other 63 list the same record again.
  testing::ZipBuilder b;
  const std::uint64_t at = b.Add(testing::ZerosRecord("f0", 1 << 20));
  // The loop lists f0 through f63, all pointing at the one record at `at`.
  for (int i = 0; i < 64; ++i) b.List(testing::ZerosRecord("f" + std::to_string(i), 1 << 20), at);
  const fs::path zip = scratch_.path() / "bomb.zip";
  WriteFile(zip, b.Finish());
  testing::LogCapture log;
  UnpackResult result;
  EXPECT_EQ(UnpackInto(zip.string(), Out().string(), &result), 0);
  EXPECT_TRUE(result.archiveRefused);
  // All 64 spans begin at the same offset; the stable sort keeps directory order, so f1 is the
  // first span found beginning before f0's end. The overlap check runs before the name check,
  // which is why the reason speaks of shared bytes rather than of f1's local header naming f0.
  EXPECT_EQ(result.archiveError, "entries \"f0\" and \"f1\" share bytes of the archive");
  EXPECT_EQ(result.filesWritten, 0u);
  // The refusal happens inside Open, before UnpackFrom makes the folder.
  EXPECT_FALSE(fs::exists(Out()));
  const auto messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "ZIP文件不安全，拒绝解压：" + zip.string() + " (" + result.archiveError + ")");
}

TEST_F(UnpackTest, ASymbolicLinkEntryBecomesAPlainFileHoldingItsTarget) {
  UnpackResult result;
  EXPECT_EQ(UnpackInto(Zip("symlink.zip").string(), Out().string(), &result), 1);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Out() / "link")));
  // The link's target arrives as the file's text and is never followed.
  EXPECT_EQ(ReadFile(Out() / "link"), "/etc/passwd");
}

TEST_F(UnpackTest, UnpackPutsThePackageBesideItUnderItsNameWithoutExtension) {
  EXPECT_EQ(UnpackFolderFor("/d/update_1.2.3.4.zip"), "/d/update_1.2.3.4");
  EXPECT_EQ(UnpackFolderFor("/d.x/package"), "/d.x/package");
}

// The installer's unpack: a folder made fresh (what an earlier run or another
// program left there is gone), the package read from the handle it was
// checked through, and a list of what was written that finds each file good.
TEST_F(UnpackTest, TheInstallersUnpackStartsAFreshFolderAndListsWhatItWrote) {
  // The package and its unpack folder sit side by side, as UnpackFolderFor places them.
  const fs::path package = scratch_.path() / "dl/update_2.0.0.1.zip";
  const fs::path folder = scratch_.path() / "dl/update_2.0.0.1";
  WriteFile(package, ReadFile(Zip("infozip.zip")));
  // Leftovers that Unpack's fresh folder must remove.
  WriteFile(folder / "update_before.exe", "left by an earlier run");
  WriteFile(folder / "planted/evil.dll", "put there by another program");

  platform::PositionalFile handle =
      platform::PositionalFile::Open(GenericText(package), platform::PositionalFile::Mode::ReadOnlyPinned);
  ASSERT_TRUE(handle.valid());
  PackageEntries written;
  // Unpack reads through the handle opened above, not through the path.
  ASSERT_EQ(Unpack(handle, GenericText(package), &written), 1);

  const auto tree = TreeContents(TestZips() / "tree");
  EXPECT_EQ(TreeContents(folder), tree);
  // folder() ends with a slash, and every key below is appended to it.
  EXPECT_EQ(written.folder(), GenericText(folder) + "/");
  for (const auto& [name, bytes] : tree) {
    if (bytes == "/") continue;
    // Folders map to "/" in TreeContents and are skipped; every file must be listed with a
    // matching size and SHA-256.
    EXPECT_TRUE(written.Check(written.folder() + name).good()) << name;
  }
  // The leftovers are neither on disk (checked above) nor in the list.
  EXPECT_FALSE(written.Lists(written.folder() + "update_before.exe"));
  EXPECT_FALSE(written.ListsFolder(written.folder() + "planted/"));
}

// Checked once, read once: a package put at the name after its check is not
// what is unpacked. Windows refuses the swap while the checked handle is open;
// Linux lets it happen, and the handle still reads the checked file.
TEST_F(UnpackTest, ThePackageIsUnpackedFromTheHandleItWasCheckedThrough) {
  const fs::path package = scratch_.path() / "dl/update.zip";
  WriteFile(package, ReadFile(Zip("infozip.zip")));
  const fs::path other = scratch_.path() / "other.zip";
  WriteFile(other, ReadFile(Zip("symlink.zip")));
  platform::PositionalFile handle =
      platform::PositionalFile::Open(GenericText(package), platform::PositionalFile::Mode::ReadOnlyPinned);
  ASSERT_TRUE(handle.valid());

  std::error_code swapped;
  // Tries to rename another archive onto the package's name while the checked handle is open.
  fs::rename(other, package, swapped);
#ifdef _WIN32
  EXPECT_TRUE(swapped) << "the checked package cannot be replaced while it is open";
#else
  ASSERT_FALSE(swapped) << swapped.message();
#endif
  PackageEntries written;
  ASSERT_EQ(Unpack(handle, GenericText(package), &written), 1);
  // On Linux the handle still reads the file it opened, so the tree is infozip.zip's and not
  // symlink.zip's; "dl/update" comes from UnpackFolderFor.
  EXPECT_EQ(TreeContents(scratch_.path() / "dl/update"), TreeContents(TestZips() / "tree"));
}

}  // namespace
}  // namespace update
