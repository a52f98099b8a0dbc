/*
 * Checks MD5 against the RFC 1321 suite. It then checks that piecewise Update, file hashing at
 * several block sizes, and failure on unreadable paths all agree with the one-shot result.
 */
#include "base/md5.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace {

TEST(Md5, Rfc1321Suite) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : cases) EXPECT_EQ(Md5Hex(input), digest) << '"' << input << '"';
}

TEST(Md5, StreamingInPiecesEqualsOneShot) {
  std::string data;
  // The byte values vary with i, so piece boundaries fall on varied data.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 + i / 13);
  Md5 md5;
  // Piece sizes follow piece * 3 % 257 + 1, which stays between 1 and 257 and changes every step:
  // 1, 4, 13, 40, 121, 107, and so on.
  for (size_t pos = 0, piece = 1; pos < data.size(); pos += piece, piece = piece * 3 % 257 + 1) {
    md5.Update(data.data() + pos, std::min(piece, data.size() - pos));
  }
  std::string digest = md5.HexDigest();
  EXPECT_EQ(digest, Md5Hex(data));
  // Update after HexDigest must leave the digest unchanged.
  md5.Update("more", 4);
  EXPECT_EQ(md5.HexDigest(), digest) << "a finished digest does not change";
}

TEST(Md5, FileEqualsBufferForEveryBlockSize) {
  platform::testing::TempFolder dir;
  std::string data;
  // Not a multiple of any block size below, so the last block is short.
  for (int i = 0; i < 200'003; ++i) data += static_cast<char>((i * 2654435761u) >> 24);
  std::string file = dir.Write("package.bin", data);
  // Block sizes run from 1 byte to 2^20, which exceeds the 200,003-byte file, so the last size
  // reads the whole file in one block.
  for (size_t blockSize : {size_t{1}, size_t{1000}, size_t{1024}, size_t{1} << 16, size_t{1} << 20}) {
    std::string hex;
    ASSERT_TRUE(Md5FileHex(file, &hex, blockSize)) << blockSize;
    EXPECT_EQ(hex, Md5Hex(data)) << blockSize;
  }
  std::string hex;
  // An empty file gives the digest of empty input from the RFC suite above.
  ASSERT_TRUE(Md5FileHex(dir.Write("empty.bin", ""), &hex, 1024));
  EXPECT_EQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, UnreadableFileFailsAndLeavesOutputAlone) {
  platform::testing::TempFolder dir;
  // dir.File("") names the folder itself, which cannot be read as a file.
  for (const std::string& path : {dir.File("missing.bin"), dir.File("")}) {  // the second is a folder
    std::string hex = "untouched";
    EXPECT_FALSE(Md5FileHex(path, &hex, 1024)) << path;
    EXPECT_EQ(hex, "untouched");
  }
}

}  // namespace
