/*
 * Gives MD5 in hexadecimal for a buffer through Md5, and for a file through the platform's
 * FileHexDigest.
 */
#include "base/md5.h"

std::string Md5Hex(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.HexDigest();
}

bool Md5FileHex(const std::string& path, std::string* hex, size_t blockSize) {
  return platform::FileHexDigest(platform::Digest::Algorithm::kMd5, path, hex, nullptr, blockSize);
}
