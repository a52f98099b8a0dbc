#pragma once
// Message digests (MD5, SHA-256, SHA-512) of buffers and files, as bytes or
// as lower-case hexadecimal text where a text is needed (manifests, logs).
// The hashing itself is the system's (a back end per system).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <initializer_list>
#include <string>

namespace platform {

class PositionalFile;

class Digest {
 public:
  enum class Algorithm { kMd5, kSha256, kSha512 };

  explicit Digest(Algorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(const void* data, size_t size);
  // Finishes the digest: its bytes (16 for MD5, 32 and 64 for the SHAs).
  // Later calls return the same and Update is then ignored. Empty when the
  // system could not compute it.
  std::string Bytes();
  // The same, as text.
  std::string HexDigest();

 private:
  // The back end's: its context, and the final bytes of the digest.
  struct State;
  bool FinishBytes(std::string* bytes);

  std::unique_ptr<State> state_;
  std::string bytes_;  // once finished
};

class Md5 : public Digest {
 public:
  Md5() : Digest(Algorithm::kMd5) {}
};

class Sha256 : public Digest {
 public:
  Sha256() : Digest(Algorithm::kSha256) {}
};

// Reads a regular file in blocks of blockSize bytes, never whole; counts its
// bytes into *size when asked. False, with *hex and *size untouched, when it
// cannot be opened or read.
bool FileHexDigest(Digest::Algorithm algorithm, const std::string& path, std::string* hex,
                   uint64_t* size = nullptr, size_t blockSize = size_t{1} << 16);

// Feeds every byte of an open file, from its start, to each of `digests`
// in blocks of blockSize bytes, so one read serves them all; counts the bytes
// into *size when asked. False when a read fails.
bool DigestOpenFile(PositionalFile& file, std::initializer_list<Digest*> digests, uint64_t* size = nullptr,
                    size_t blockSize = size_t{1} << 16);

}  // namespace platform
