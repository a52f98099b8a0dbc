// Delta patches: made and applied over a table of file pairs, and refused
// whole when they are damaged, cut, hostile or meant for another file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/inflate.h"
#include "platform/testing/temp_folder.h"
#include "update/delta/content_hash.h"
#include "update/delta/patch_applier.h"
#include "update/delta/patch_maker.h"

namespace update {
namespace {

// The same seed always yields the same bytes, so every case below is reproducible.
std::string Random(std::size_t size, unsigned seed) {
  std::mt19937 pick(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(pick());
  return out;
}

// Bytes like a program's: runs of structure with pointers that differ.
std::string ProgramLike(std::size_t size, unsigned seed) {
  // Each record is three fixed bytes, a 4-byte word below 4096 in host byte order, and a run of 0
  // to 11 copies of a byte from 0 to 2. The last record is cut to size.
  std::mt19937 pick(seed);
  std::string out;
  while (out.size() < size) {
    const std::uint32_t word = pick() % 4096;
    out += "\x48\x8b\x05";
    out.append(reinterpret_cast<const char*>(&word), 4);
    out += std::string(pick() % 12, static_cast<char>(pick() % 3));
  }
  out.resize(size);
  return out;
}

// `content` with every `every`-th byte (from a random start) changed.
std::string Scatter(std::string content, std::size_t every, unsigned seed) {
  std::mt19937 pick(seed);
  // Steps vary from every-3 to every+3 (97 to 103 for 100), and XOR with 0x5a always changes the
  // byte.
  for (std::size_t at = pick() % every; at < content.size(); at += every - 3 + pick() % 7) content[at] ^= 0x5a;
  return content;
}

std::string Moved(const std::string& content, std::size_t pieces, unsigned seed) {
  std::vector<std::string> parts;
  const std::size_t size = content.size() / pieces;
  // The last piece also takes the remainder when the size does not divide evenly.
  for (std::size_t i = 0; i < pieces; ++i) parts.push_back(content.substr(i * size, i + 1 == pieces ? std::string::npos : size));
  std::shuffle(parts.begin(), parts.end(), std::mt19937(seed));
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

struct ApplyResult {
  bool ok = false;
  std::string content;
  std::string error;
};

// The sink appends each piece and never fails, so r.content holds everything the applier produced,
// even on failure.
ApplyResult Apply(const std::string& old, const std::string& patch, std::uint64_t expectedSize) {
  MemoryPatchSource oldSource(old), patchSource(patch);
  ApplyResult r;
  r.ok = ApplyPatch(oldSource, patchSource, expectedSize,
                    [&](const std::uint8_t* data, std::size_t size, std::string*) {
                      r.content.append(reinterpret_cast<const char*>(data), size);
                      return true;
                    },
                    &r.error);
  return r;
}

struct PatchCase {
  const char* name;
  std::string old;
  std::string now;
  // The largest patch that counts as finding what the files share.
  std::size_t maxPatch;
};

std::vector<PatchCase> Cases() {
  const std::string program = ProgramLike(200000, 1);
  const std::string random = Random(65536, 2);
  const std::string big = ProgramLike(3 << 20, 3);  // past the applier's caches and buffers
  // For "one byte in a hundred changed", 200000 bytes give about 2000 changes, and the bound
  // allows 4 patch bytes for each. "all different" allows the whole literal content plus overhead.
  return {
      {"both empty", "", "", 80},
      {"old empty", "", program.substr(0, 5000), 5000},
      {"new empty", program, "", 80},
      {"shorter than a block", "abcdef", "abXdefg", 80},
      {"identical", program, program, 80},
      {"all different", random, Random(65536, 4), 65536 + 120},
      {"inserted at the start", random, Random(100, 5) + random, 300},
      {"inserted at the end", random, random + Random(100, 6), 300},
      {"cut at both ends", random, random.substr(1000, 60000), 120},
      {"moved blocks", random, Moved(random, 16, 7), 300},
      {"one byte in a hundred changed", program, Scatter(program, 100, 8), 2000 * 4},
      {"runs of one byte", std::string(100000, '\0'), std::string(50000, '\0') + "x" + std::string(70000, '\0'), 120},
      {"large, moved and changed", big, Scatter(Moved(big, 40, 9), 5000, 10), 40000},
  };
}

// Each vector is hashed in pieces of 1000, 1, 7 and 33 bytes and must give the same fixed value.
// Lengths 37 and 45 fall just past one 32-byte stripe of XXH64, so its tail handling is crossed at
// different piece boundaries.
TEST(DeltaPatch, TheContentHashIsXxh64InAnyPieces) {
  std::string bytes;
  for (int i = 0; i < 768; ++i) bytes += static_cast<char>(i & 0xff);
  const struct {
    std::string input;
    std::uint64_t hash;
  } vectors[] = {
      {"", 0xef46db3751d8e999ull},         {"a", 0xd24ec4f1a98c6e5bull},
      {"abc", 0x44bc2cf5ad770999ull},      {bytes.substr(0, 37), 0xd93fa2dfee5c24c9ull},
      {bytes.substr(0, 45), 0x10fdd84d6409abdfull}, {bytes, 0x8e03c838c596036full},
  };
  for (const auto& v : vectors) {
    for (std::size_t piece : {std::size_t{1000}, std::size_t{1}, std::size_t{7}, std::size_t{33}}) {
      ContentHash hash;
      for (std::size_t at = 0; at < v.input.size(); at += piece) hash.Add(v.input.data() + at, std::min(piece, v.input.size() - at));
      EXPECT_EQ(hash.Value(), v.hash) << v.input.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(DeltaPatch, EveryCaseAppliesBackToTheNewFileAndFindsWhatTheFilesShare) {
  for (const PatchCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string patch = MakePatch(c.old, c.now);
    // The size bound checks that matching found the shared content, not only that the round trip
    // works.
    EXPECT_LE(patch.size(), c.maxPatch);
    const ApplyResult r = Apply(c.old, patch, c.now.size());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.content == c.now) << "made " << r.content.size() << " bytes of " << c.now.size();
  }
}

TEST(DeltaPatch, FilesApplyInPlaceAndAFailedApplyLeavesTheTargetAsItWas) {
  platform::testing::TempFolder folder;
  const std::string dir = folder.text() + "/";
  // The new file moves 5 pieces of the old and changes about one byte in 700, so the patch should
  // stay under a tenth of its size.
  const std::string old = ProgramLike(300000, 11), now = Scatter(Moved(old, 5, 12), 700, 13);
  ASSERT_TRUE(platform::WriteFileAtomically(dir + "old.exe", old));
  ASSERT_TRUE(platform::WriteFileAtomically(dir + "new.exe", now));
  std::string error;
  ASSERT_TRUE(MakePatchFile(dir + "old.exe", dir + "new.exe", dir + "p.patch", &error)) << error;
  std::string patch;
  ASSERT_TRUE(platform::ReadWholeFile(dir + "p.patch", &patch));
  EXPECT_LT(patch.size(), now.size() / 10);

  // A damaged patch: the target keeps its content, nothing is left beside it.
  std::string damaged = patch;
  // Flipping a byte three from the end lands inside the compressed literals, past the header and
  // commands.
  damaged[damaged.size() - 3] ^= 0x21;
  ASSERT_TRUE(platform::WriteFileAtomically(dir + "bad.patch", damaged));
  // The target is the old file itself, so a failure must leave its content untouched.
  EXPECT_FALSE(ApplyPatchFile(dir + "old.exe", dir + "bad.patch", dir + "old.exe", now.size(), &error));
  EXPECT_NE(error.find(dir + "bad.patch: "), std::string::npos) << error;
  std::string content;
  ASSERT_TRUE(platform::ReadWholeFile(dir + "old.exe", &content));
  EXPECT_TRUE(content == old);
  // The four names are old.exe, new.exe, p.patch and bad.patch; any staging file would make a
  // fifth.
  EXPECT_EQ(platform::testing::NamesIn(folder.path()).size(), 4u) << "no temporary left";

  // The file applied over itself.
  ASSERT_TRUE(ApplyPatchFile(dir + "old.exe", dir + "p.patch", dir + "old.exe", now.size(), &error)) << error;
  ASSERT_TRUE(platform::ReadWholeFile(dir + "old.exe", &content));
  EXPECT_TRUE(content == now);
  EXPECT_EQ(platform::testing::NamesIn(folder.path()).size(), 4u);

  EXPECT_FALSE(ApplyPatchFile(dir + "missing", dir + "p.patch", dir + "x", now.size(), &error));
  // rfind at position 0 checks that the reason begins with the missing file's path.
  EXPECT_EQ(error.rfind(dir + "missing: ", 0), 0u) << error;
  EXPECT_FALSE(platform::FileExists(dir + "x"));
}

TEST(DeltaPatch, ACutOrDamagedPatchIsRefusedOrStillMakesExactlyTheNewFile) {
  const std::string old = ProgramLike(20000, 21), now = Scatter(Moved(old, 3, 22), 300, 23);
  const std::string patch = MakePatch(old, now);
  // Every prefix shorter than the patch, the empty one included, must be refused with a reason.
  for (std::size_t cut = 0; cut < patch.size(); ++cut) {
    const ApplyResult r = Apply(old, patch.substr(0, cut), now.size());
    EXPECT_FALSE(r.ok) << cut;
    EXPECT_FALSE(r.error.empty()) << cut;
  }
  // One trailing byte makes the real size disagree with the header's section sizes.
  EXPECT_EQ(Apply(old, patch + "x", now.size()).error, "the patch's size is not the one its header gives");
  for (std::size_t at = 0; at < patch.size(); ++at) {
    // Each byte is flipped in its lowest bit, its highest bit and all bits. Whatever the result,
    // output never exceeds the new size, and a damaged patch that still succeeds must produce the
    // exact content.
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      std::string damaged = patch;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      const ApplyResult r = Apply(old, damaged, now.size());
      EXPECT_LE(r.content.size(), now.size()) << at;
      if (r.ok) {
        EXPECT_TRUE(r.content == now) << at;
      } else {
        EXPECT_FALSE(r.error.empty()) << at;
      }
    }
  }
}

TEST(DeltaPatch, APatchForAnotherFileOrSizeIsRefusedBeforeAnythingIsMade) {
  const std::string old = ProgramLike(20000, 31), now = Scatter(old, 50, 32);
  const std::string patch = MakePatch(old, now);
  ApplyResult r = Apply(old, patch, now.size() + 1);
  // Both size checks come from the header and happen before any output, so the sink sees nothing.
  EXPECT_EQ(r.error, "the patch makes 20000 bytes where 20001 are expected");
  EXPECT_EQ(r.content, "");
  r = Apply(old + "x", patch, now.size());
  EXPECT_EQ(r.error, "the patch is for an old file of 20000 bytes, not 20001");
  EXPECT_EQ(r.content, "");
  // Same size, other content: caught by the new content's hash.
  r = Apply(Scatter(old, 1000, 33), patch, now.size());
  EXPECT_EQ(r.error, "the new content does not match the patch's hash");
}

std::string Deflated(const std::string& data) {
  platform::RawDeflater deflater;
  // The buffer is assumed to be large enough for the whole stream in one call; the expectation of
  // End checks it.
  std::string out(data.size() + 1024, '\0');
  std::size_t consumed = 0, produced = 0;
  EXPECT_EQ(deflater.Deflate(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<std::uint8_t*>(out.data()), out.size(), true, &consumed, &produced),
            platform::RawDeflater::Status::End);
  out.resize(produced);
  return out;
}

std::string Numbers(std::initializer_list<std::uint64_t> values) {
  std::string out;
  for (std::uint64_t v : values) AppendVarint(&out, v);
  return out;
}

// A patch written by hand: the commands and literals as given, deflated.
std::string HandMade(std::uint64_t oldSize, const std::string& now, const std::string& commands,
                     const std::string& literals) {
  const std::string c = Deflated(commands), l = Deflated(literals);
  PatchHeader h;
  h.oldSize = oldSize;
  h.newSize = now.size();
  ContentHash hash;
  hash.Add(now.data(), now.size());
  h.newHash = hash.Value();
  h.commandsSize = c.size();
  h.literalsSize = l.size();
  return EncodePatchHeader(h) + c + l;
}

TEST(DeltaPatch, HostileCommandsAreRefusedWithTheirReason) {
  // `now` is the first 10 old bytes, so the good patch is insert 0, copy 10, distance 0.
  const std::string old = "0123456789abcdef0123456789ABCDEF";  // 32 bytes
  const std::string now = "0123456789";
  struct Hostile {
    const char* name;
    std::string patch;
    const char* error;
  };
  std::string badMagic = HandMade(32, now, Numbers({0, 10, 0}), "");
  badMagic[0] = 'X';
  std::string badVersion = HandMade(32, now, Numbers({0, 10, 0}), "");
  // Byte 4 is the low byte of the version.
  badVersion[4] = 2;
  std::string hugeSize = HandMade(32, now, Numbers({0, 10, 0}), "");
  // Byte 23 is the top byte of the new size (offsets 16 to 23), so 0x7f there puts the size far
  // above 2^60.
  hugeSize[23] = '\x7f';
  // ZigZag(23) starts a 10-byte copy that ends at 33, past 32. All ones decodes to the most
  // negative distance, and all ones minus one decodes to the most positive. Ten continuation bytes
  // and a final 1 carry 70 bits.
  const Hostile cases[] = {
      {"the good one, for reference", HandMade(32, now, Numbers({0, 10, 0}), ""), ""},
      {"another magic", badMagic, "not a delta patch"},
      {"another version", badVersion, "delta patch format 2 is not known here"},
      {"a size of exabytes", hugeSize, "the patch header gives impossible sizes"},
      {"a copy past the old file", HandMade(32, now, Numbers({0, 10, ZigZag(23)}), ""),
       "the patch copies from past the old file"},
      {"a copy from before it", HandMade(32, now, Numbers({0, 10, ZigZag(-1)}), ""),
       "the patch copies from before the old file"},
      {"the furthest step back", HandMade(32, now, Numbers({0, 10, ~std::uint64_t{0}}), ""),
       "the patch copies from before the old file"},
      {"the furthest step forwards", HandMade(32, now, Numbers({0, 10, ~std::uint64_t{0} - 1}), ""),
       "the patch copies from past the old file"},
      {"an insert past the new size", HandMade(32, now, Numbers({11, 0}), std::string(11, 'x')),
       "the patch inserts past the new size"},
      {"a copy past the new size", HandMade(32, now, Numbers({5, 6, 0}), "01234"), "the patch copies past the new size"},
      {"a command that does nothing", HandMade(32, now, Numbers({0, 0, 0, 10, 0}), ""),
       "the patch holds a command that does nothing"},
      {"a number of eleven bytes", HandMade(32, now, std::string(10, '\x80') + '\x01', ""),
       "the patch's commands hold a number beyond 64 bits"},
      {"commands that stop early", HandMade(32, now, Numbers({0, 5, 0}), ""),
       "the patch's commands end before the new size is reached"},
      {"fewer literals than inserted", HandMade(32, now, Numbers({10, 0}), "01234"),
       "the patch's inserted bytes end before the new size is reached"},
      {"commands after the end", HandMade(32, now, Numbers({0, 10, 0, 1, 0}), ""),
       "the patch's commands go on past the new size"},
      {"literals after the end", HandMade(32, now, Numbers({0, 10, 0}), "x"),
       "the patch's inserted bytes go on past the new size"},
      {"bytes after a stream", [&] {
         std::string p = HandMade(32, now, Numbers({0, 10, 0}), "");
         p += "zz";  // the literals' section grows by what follows its stream
         // Byte 40 is the low byte of the literals' size. Adding 2 counts the "zz", so the sizes
         // still add up and the extra bytes sit inside the literals' section after its stream
         // ends.
         p[40] = static_cast<char>(p[40] + 2);
         return p;
       }(), "bytes follow the patch's inserted bytes"},
      {"an empty section", [&] {
         std::string p = HandMade(32, now, Numbers({0, 10, 0}), "");
         // The literals' section is small here, so its low size byte is its whole size. Removing
         // it and zeroing the size leaves an empty section.
         const std::size_t literals = static_cast<unsigned char>(p[40]);
         p.resize(p.size() - literals);
         p[40] = 0;
         return p;
       }(), "the patch's inserted bytes are cut short"},
      {"no deflate stream", [&] {
         std::string p = HandMade(32, now, "", "");
         const std::string garbage = "\xff\xff\xff\xff";
         // Keeps the header, puts four 0xff bytes where the commands begin, drops the two bytes
         // after the header and declares 4 bytes of commands.
         p = p.substr(0, kPatchHeaderSize) + garbage + p.substr(kPatchHeaderSize + 2);
         p[32] = 4;
         return p;
       }(), "the patch's commands are damaged"},
  };
  // The reason must match exactly, success must come exactly when no reason is expected, and
  // refused patches must never produce more than the new size.
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.name);
    const ApplyResult r = Apply(old, h.patch, now.size());
    EXPECT_EQ(r.error, h.error);
    EXPECT_EQ(r.ok, std::string(h.error).empty());
    EXPECT_LE(r.content.size(), now.size());
  }
}

TEST(DeltaPatch, ASinkThatFailsStopsTheApplyWithItsReason) {
  // The content is large enough that the output reaches the sink in more than one piece.
  const std::string old = ProgramLike(600000, 41), now = Scatter(old, 1000, 42);
  const std::string patch = MakePatch(old, now);
  MemoryPatchSource oldSource(old), patchSource(patch);
  std::size_t calls = 0;
  std::string error;
  EXPECT_FALSE(ApplyPatch(oldSource, patchSource, now.size(),
                          [&](const std::uint8_t*, std::size_t, std::string* why) {
                            *why = "disk full";
                            // The first call accepts and the second refuses, so exactly two calls
                            // are expected.
                            return ++calls < 2;
                          },
                          &error));
  // The sink's reason comes back unchanged, with no prefix added.
  EXPECT_EQ(error, "disk full");
  EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace update
