/*
 * Checks that each digest algorithm produces its published hex digest for fixed inputs and that
 * the raw bytes match that hex. It also checks that finished bytes ignore further input. For
 * files, the hex digest and byte count are checked, and a path that is missing or a folder must
 * fail without touching the outputs.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

// MD5's own vectors are checked through base/md5; these pin the algorithm
// choice and the file path, which both digests share.
TEST(Digest, KnownVectorsOfEachAlgorithm) {
  // Each case pairs an algorithm and its input with the expected lowercase hex digest.
  struct Case {
    Digest::Algorithm algorithm;
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {Digest::Algorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Digest::Algorithm::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Digest::Algorithm::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Digest::Algorithm::kSha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    Digest digest(c.algorithm);
    digest.Update(c.input.data(), c.input.size());
    EXPECT_EQ(digest.HexDigest(), c.hex) << c.input;
    // The bytes are the text's, and stay once finished.
    std::string expected;
    // Turns each pair of hex characters into one byte, e.g. "90" becomes 0x90, so MD5's 32
    // characters give 16 bytes.
    for (size_t i = 0; i + 1 < c.hex.size(); i += 2) {
      expected += static_cast<char>(std::stoi(c.hex.substr(i, 2), nullptr, 16));
    }
    // HexDigest has already finished the digest, so this input must leave Bytes unchanged.
    digest.Update("more", 4);
    EXPECT_EQ(digest.Bytes(), expected) << c.input;
  }
}

TEST(Digest, FileDigestCountsBytesAndRefusesWhatIsNotARegularFile) {
  testing::TempFolder folder;
  const std::string file = (folder.path() / "package.bin").string();
  std::ofstream(file, std::ios::binary) << "abc";
  std::string hex;
  uint64_t size = 0;
  // "abc" is 3 bytes, so size must be 3 and the hex must equal the SHA-256 vector above.
  ASSERT_TRUE(FileHexDigest(Digest::Algorithm::kSha256, file, &hex, &size, 2));
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(size, 3u);

  // The outputs are preset to sentinels first, so the check shows that a failure writes nothing.
  for (const std::string& path : {(folder.path() / "missing").string(), folder.path().string()}) {
    hex = "untouched";
    size = 7;
    EXPECT_FALSE(FileHexDigest(Digest::Algorithm::kMd5, path, &hex, &size)) << path;
    EXPECT_EQ(hex, "untouched");
    EXPECT_EQ(size, 7u);
  }
}

}  // namespace
}  // namespace platform
