#pragma once
// MD5 (RFC 1321) as 32 lower-case hexadecimal digits, for buffers and files.
#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, size_t size);
  // Finishes the digest; later calls return the same text and ignore Update.
  std::string HexDigest();

 private:
  evp_md_ctx_st* ctx_;
  std::string hex_;
};

std::string Md5Hex(std::string_view bytes);

// Reads the file in blocks of blockSize bytes. False, with *hex untouched,
// when the file cannot be opened or a read fails.
bool Md5FileHex(const std::string& path, std::string* hex, size_t blockSize = 1 << 16);
