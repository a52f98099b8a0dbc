/*
 * Computes MD5 through OpenSSL's EVP digest interface. The constructor prepares a context, Update
 * feeds bytes into it, and HexDigest finalises once and caches the lower-case hex text in hex_. If
 * the context cannot be made or initialised, ctx_ stays null, every later call does nothing and
 * HexDigest returns empty text. Md5Hex and Md5FileHex wrap this for one buffer and for a file read
 * in blocks.
 */
#include "common/md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::Update(const void* data, size_t size) {
  // The hex_.empty() test keeps bytes out of a context that HexDigest has already finalised.
  if (ctx_ && hex_.empty() && size > 0) EVP_DigestUpdate(ctx_, data, size);
}

std::string Md5::HexDigest() {
  if (!hex_.empty() || !ctx_) return hex_;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed finalisation leaves hex_ empty, so a later call tries EVP_DigestFinal_ex again.
  if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1) return hex_;
  static constexpr char kDigits[] = "0123456789abcdef";
  hex_.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex_ += kDigits[digest[i] >> 4];
    hex_ += kDigits[digest[i] & 0x0f];
  }
  return hex_;
}

std::string Md5Hex(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.HexDigest();
}

bool Md5FileHex(const std::string& path, std::string* hex, size_t blockSize) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  std::vector<char> block(blockSize > 0 ? blockSize : 1);
  Md5 md5;
  for (;;) {
    size_t n = std::fread(block.data(), 1, block.size(), file.get());
    md5.Update(block.data(), n);
    // A short read means end of file or a read error; ferror below tells the two apart.
    if (n < block.size()) break;
  }
  if (std::ferror(file.get())) return false;
  std::string digest = md5.HexDigest();
  if (digest.empty()) return false;
  *hex = std::move(digest);
  return true;
}
