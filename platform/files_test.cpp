// Staged output, folder levels and raw inflate: what the unpacker writes with.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/folder_levels.h"
#include "platform/inflate.h"
#include "platform/staged_file.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Builds the path from the UTF-8 bytes through u8string, so names outside ASCII reach the file
// system intact; an fs::path built from a plain std::string would read them in the native narrow
// encoding instead.
fs::path FromUtf8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// gtest makes a new fixture object for each test, so each test works in its own folder_ and the
// listings it checks hold only what that test created.
class Files : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
};

// Content is appended in two pieces and must not appear at the path until Commit, which also
// applies the read-only flag and the modification time; a second staged file then replaces that
// read-only result and leaves it writable.
TEST_F(Files, StagedFileAppearsWholeWithItsAttributesAndTimes) {
  const std::string name = "\xE8\xAF\xB4\xE6\x98\x8E.txt";  // 说明.txt
  const std::string path = folder_.File(name);
  std::string error;
  StagedFile file = StagedFile::Create(path, &error);
  ASSERT_TRUE(file.valid()) << error;
  ASSERT_TRUE(file.Append("hello ", 6, &error)) << error;
  ASSERT_TRUE(file.Append("world", 5, &error)) << error;
  EXPECT_FALSE(FileExists(path)) << "not at its name before it is complete";

  FileAttributes attributes;
  attributes.readOnly = true;
  FileTimes times;
  times.modified = FileTime{1700000000, 0};  // 2023-11-14 22:13:20 UTC
  ASSERT_TRUE(file.Commit(attributes, times, &error)) << error;

  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, &content));
  EXPECT_EQ(content, "hello world");
  EXPECT_EQ(testing::NamesIn(folder_.path()), std::vector<std::string>{name}) << "no temporary left beside it";
  // Permissions and times are read back through std::filesystem, not through the code under test,
  // so the checks see what the system reports.
  const fs::path native = FromUtf8(path);
  EXPECT_EQ(fs::status(native).permissions() & fs::perms::owner_write, fs::perms::none) << "read-only";
  // last_write_time is on file_clock; to_sys moves it to system_clock so its seconds count can be
  // compared with the seconds given in FileTime.
  const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(native));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count(), 1700000000);

  // A read-only file is replaced like any other.
  StagedFile second = StagedFile::Create(path, &error);
  ASSERT_TRUE(second.valid()) << error;
  ASSERT_TRUE(second.Append("new", 3, &error)) << error;
  // Default attributes carry no read-only flag, so the check below expects owner_write to be set
  // again.
  ASSERT_TRUE(second.Commit(FileAttributes{}, FileTimes{}, &error)) << error;
  ASSERT_TRUE(ReadWholeFile(path, &content));
  EXPECT_EQ(content, "new");
  EXPECT_NE(fs::status(native).permissions() & fs::perms::owner_write, fs::perms::none);
}

// A staged file dropped before Commit, here after a move, must leave the old content and no
// temporary file beside it; the moved-from object must report itself not valid.
TEST_F(Files, AnUncommittedFileLeavesNothingAndTheOldFileStays) {
  const std::string path = folder_.File("kept.dat");
  ASSERT_TRUE(WriteFileAtomically(path, "old"));
  std::string error;
  {
    StagedFile file = StagedFile::Create(path, &error);
    ASSERT_TRUE(file.valid()) << error;
    ASSERT_TRUE(file.Append("half of the new", 15, &error)) << error;
    // The move happens inside the block, so movedTo going out of scope at the closing brace is
    // what abandons the half-written content.
    StagedFile movedTo = std::move(file);
    EXPECT_FALSE(file.valid());
  }
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, &content));
  EXPECT_EQ(content, "old");
  EXPECT_EQ(testing::NamesIn(folder_.path()), std::vector<std::string>{"kept.dat"});

  // The folder "missing" is never made, so Create must fail and fill error with a non-empty
  // reason.
  StagedFile nowhere = StagedFile::Create(folder_.File("missing/file.dat"), &error);
  EXPECT_FALSE(nowhere.valid());
  EXPECT_FALSE(error.empty()) << "the system's reason";
}

// Existing levels are accepted on a second call; a file on the way is refused with the level's
// path given relative to the base, the plain CreateFolderLevels fails on it as well, and a
// trailing slash is allowed.
TEST_F(Files, FolderLevelsBelowABaseRefuseWhatIsNoFolder) {
  const std::string base = folder_.path().string();
  std::string error;
  ASSERT_TRUE(CreateFolderLevelsBelow(base, "a/\xE5\xAD\x90/c", &error)) << error;  // a/子/c
  EXPECT_TRUE(DirectoryExists(folder_.File("a/\xE5\xAD\x90/c")));
  EXPECT_TRUE(CreateFolderLevelsBelow(base, "a/\xE5\xAD\x90", &error)) << "levels already there";

  ASSERT_TRUE(WriteFileAtomically(folder_.File("a/file"), "x"));
  EXPECT_FALSE(CreateFolderLevelsBelow(base, "a/file/d", &error));
  // The quoted part is the failing level's path with the base and its following slash cut off,
  // exactly as CreateFolderLevelsBelow builds it.
  EXPECT_EQ(error, "\"a/file\" exists and is not a folder");
  EXPECT_FALSE(CreateFolderLevels(folder_.File("a/file/d"), &error));
  EXPECT_FALSE(error.empty());

  ASSERT_TRUE(CreateFolderLevels(folder_.File("x/y/z/"), &error)) << error;
  EXPECT_TRUE(DirectoryExists(folder_.File("x/y/z")));
}

// Whatever was at the name goes and the folder is made anew; a name that
// cannot become a folder fails with the reason.
TEST_F(Files, AFreshFolderStartsEmptyWhateverWasAtItsName) {
  // Each case prepares the name in a different way before CreateFreshFolder runs, and every case
  // must end with an empty folder at that name.
  struct Case {
    const char* name;
    std::vector<std::string> before;  // files made below the name first ("" is the name itself)
  } cases[] = {
      {"nothing there", {}},
      {"a folder left by an earlier run", {"old.txt", "sub/planted.dll", "sub/deeper/x"}},
      {"a file at the name", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = folder_.File(std::string("fresh-") + c.name);
    for (const std::string& file : c.before) {
      // An empty entry writes a file at the folder's own name, so the call has to remove a file
      // there and not only a folder's content.
      const std::string path = file.empty() ? folder : folder + "/" + file;
      fs::create_directories(FromUtf8(path).parent_path());
      ASSERT_TRUE(WriteFileAtomically(path, "left"));
    }
    std::string error;
    // The trailing slash is passed on purpose; CreateFreshFolder strips it before it looks for the
    // parent.
    ASSERT_TRUE(CreateFreshFolder(folder + "/", &error)) << error;
    EXPECT_TRUE(DirectoryExists(folder));
    EXPECT_TRUE(testing::NamesIn(FromUtf8(folder)).empty());
  }
  // None of these levels exist yet, so the missing parents have to be made by the call itself.
  ASSERT_TRUE(CreateFreshFolder(folder_.File("levels/made/too"))) << "missing parents are made";

  ASSERT_TRUE(WriteFileAtomically(folder_.File("plain"), "a file"));
  std::string error;
  // "plain" is a file, so nothing can be made below it; the message must begin with the path as
  // given, followed by ": " and the reason.
  EXPECT_FALSE(CreateFreshFolder(folder_.File("plain/below"), &error));
  EXPECT_TRUE(error.starts_with(folder_.File("plain/below") + ": ")) << error;
  // "relative" has no separator, so it is refused as not a folder below another before anything is
  // removed.
  EXPECT_FALSE(CreateFreshFolder("relative", &error));
}

// zlib serves as the reference encoder here; window bits of -15 select raw deflate with no header
// or trailer, and sizing the output with deflateBound lets a single Z_FINISH call end the stream.
std::string RawDeflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates with `chunk` bytes of input and of output at a time.
RawInflater::Status InflateAll(RawInflater& inflater, const std::string& input, size_t chunk, std::string* out) {
  size_t at = 0;
  std::vector<std::uint8_t> buffer(chunk);
  for (int calls = 0; calls < 1000000; ++calls) {
    const size_t give = std::min(chunk, input.size() - at);
    size_t consumed = 0, produced = 0;
    const auto status = inflater.Inflate(reinterpret_cast<const std::uint8_t*>(input.data()) + at, give,
                                         buffer.data(), buffer.size(), &consumed, &produced);
    at += consumed;
    out->append(reinterpret_cast<const char*>(buffer.data()), produced);
    if (status != RawInflater::Status::Progress) return status;
    if (consumed == 0 && produced == 0 && at == input.size()) return status;  // wants more than there is
  }
  return RawInflater::Status::Error;
}

// One inflater is reused after each Reset: the whole stream in large and in 7-byte chunks, then
// bytes that are not deflate data, then the first half of the stream.
TEST(Inflate, StreamsInPiecesAndStopsAtBrokenData) {
  std::mt19937 pick(7);
  std::string data;
  // Every third byte comes from 26 letters and the others from three, so the data compresses well
  // but not trivially.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + pick() % (i % 3 == 0 ? 26 : 3));
  const std::string packed = RawDeflate(data);

  RawInflater inflater;
  ASSERT_TRUE(inflater.valid());
  for (size_t chunk : {size_t{1} << 16, size_t{7}}) {
    ASSERT_TRUE(inflater.Reset());
    std::string out;
    EXPECT_EQ(InflateAll(inflater, packed, chunk, &out), RawInflater::Status::End) << chunk;
    EXPECT_EQ(out, data) << chunk;
  }

  ASSERT_TRUE(inflater.Reset());
  std::string out;
  EXPECT_EQ(InflateAll(inflater, "\xff\xff\xff\xff garbage", 64, &out), RawInflater::Status::Error);

  ASSERT_TRUE(inflater.Reset());
  out.clear();
  // A half stream is not an error: the inflater keeps asking for input and InflateAll gives up
  // once nothing is left to offer.
  EXPECT_EQ(InflateAll(inflater, packed.substr(0, packed.size() / 2), 4096, &out), RawInflater::Status::Progress)
      << "a cut stream waits for more";
}

// Deflates with `chunk` bytes of input and of output at a time.
std::string DeflateAll(RawDeflater& deflater, const std::string& input, size_t chunk) {
  std::string out;
  size_t at = 0;
  std::vector<std::uint8_t> buffer(chunk);
  for (int calls = 0; calls < 10000000; ++calls) {
    const size_t give = std::min(chunk, input.size() - at);
    size_t consumed = 0, produced = 0;
    const auto status = deflater.Deflate(reinterpret_cast<const std::uint8_t*>(input.data()) + at, give,
                                         buffer.data(), buffer.size(), at + give == input.size(), &consumed,
                                         &produced);
    at += consumed;
    out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    if (status == RawDeflater::Status::End) return out;
    if (status == RawDeflater::Status::Error) break;
  }
  ADD_FAILURE() << "the stream did not end";
  return out;
}

// The deflater's output is checked three ways: it must be under half the input's size, inflate
// back through RawInflater, and be read by zlib's own raw inflate.
TEST(Inflate, DeflatedPiecesAreOneRawStreamThatInflatesBack) {
  std::mt19937 pick(11);
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + pick() % (i % 5 == 0 ? 26 : 4));
  RawDeflater deflater;
  ASSERT_TRUE(deflater.valid());
  RawInflater inflater;
  for (size_t chunk : {size_t{1} << 16, size_t{13}}) {
    ASSERT_TRUE(deflater.Reset());
    const std::string packed = DeflateAll(deflater, data, chunk);
    // Most bytes come from four letters, so real compression stays under half the input size,
    // while stored blocks would not.
    EXPECT_LT(packed.size(), data.size() / 2) << chunk;
    ASSERT_TRUE(inflater.Reset());
    std::string out;
    EXPECT_EQ(InflateAll(inflater, packed, 4096, &out), RawInflater::Status::End) << chunk;
    EXPECT_EQ(out, data) << chunk;
    // Raw deflate as the library itself reads it, not a format of our own.
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    // The reference buffer is exactly the data's size, so one Z_FINISH call must reach
    // Z_STREAM_END with the buffer filled.
    std::string reference(data.size(), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(reference.data());
    z.avail_out = static_cast<uInt>(reference.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << chunk;
    inflateEnd(&z);
    EXPECT_EQ(reference, data) << chunk;
  }

  // An empty stream still has its final block, and a stored level works too.
  ASSERT_TRUE(deflater.Reset());
  const std::string empty = DeflateAll(deflater, "", 64);
  // Even empty input yields bytes, because the stream still needs its final block.
  EXPECT_FALSE(empty.empty());
  ASSERT_TRUE(inflater.Reset());
  std::string out;
  EXPECT_EQ(InflateAll(inflater, empty, 64, &out), RawInflater::Status::End);
  EXPECT_EQ(out, "");
  // Level 0 stores blocks without compressing them; out is still empty from the check above, so it
  // needs no clearing before the append.
  RawDeflater stored(0);
  const std::string plain = DeflateAll(stored, data.substr(0, 1000), 100);
  ASSERT_TRUE(inflater.Reset());
  EXPECT_EQ(InflateAll(inflater, plain, 100, &out), RawInflater::Status::End);
  EXPECT_EQ(out, data.substr(0, 1000));
}

// The checksum of the nine digits must match whether it is computed in one run or in two, the
// second seeded with the first result; an empty run from seed 0 stays 0.
TEST(Inflate, Crc32IsTheZipChecksumAndContinues) {
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xcbf43926u);
  EXPECT_EQ(Crc32(Crc32(0, "1234", 4), "56789", 5), 0xcbf43926u);
  EXPECT_EQ(Crc32(0, "", 0), 0u);
}

}  // namespace
}  // namespace platform
