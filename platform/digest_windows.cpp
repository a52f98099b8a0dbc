// The digests over the system's cryptography primitives (CNG).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "platform/digest.h"
#include "platform/windows_handle.h"

namespace platform {
namespace {

// An algorithm provider is costly to open and safe to share between threads,
// so each is opened once and kept for the life of the process.
class Provider {
 public:
  explicit Provider(LPCWSTR algorithm) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) handle_ = nullptr;
  }
  ~Provider() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

BCRYPT_ALG_HANDLE ProviderOf(Digest::Algorithm algorithm) {
  static Provider md5(BCRYPT_MD5_ALGORITHM);
  static Provider sha256(BCRYPT_SHA256_ALGORITHM);
  static Provider sha512(BCRYPT_SHA512_ALGORITHM);
  switch (algorithm) {
    case Digest::Algorithm::kMd5:
      return md5.get();
    case Digest::Algorithm::kSha256:
      return sha256.get();
    case Digest::Algorithm::kSha512:
      return sha512.get();
  }
  return nullptr;
}

}  // namespace

struct Digest::State {
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
  void Close() {
    if (hash) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG length = 0;  // of the digest, in bytes
};

Digest::Digest(Algorithm algorithm) : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE provider = ProviderOf(algorithm);
  if (!provider) return;
  ULONG written = 0;
  if (!BCRYPT_SUCCESS(BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&state_->length),
                                        sizeof state_->length, &written, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    state_->Close();
  }
}

Digest::~Digest() = default;

void Digest::Update(const void* data, size_t size) {
  if (!bytes_.empty() || !state_->hash) return;
  // The call takes a 32-bit length.
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min(size, windows::kMaxCallBytes));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, piece, 0))) {
      state_->Close();  // a failed hash takes no more input
      return;
    }
    bytes += piece;
    size -= piece;
  }
}

bool Digest::FinishBytes(std::string* bytes) {
  if (!state_->hash) return false;
  std::vector<UCHAR> digest(state_->length);
  const bool ok = BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), state_->length, 0));
  state_->Close();  // a finished hash cannot be used again
  if (!ok) return false;
  bytes->assign(reinterpret_cast<const char*>(digest.data()), digest.size());
  return true;
}

}  // namespace platform
