// The digests over OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "platform/digest.h"

namespace platform {
namespace {

// Lets State's unique_ptr release the context through EVP_MD_CTX_free.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A value outside the three enumerators gives nullptr.
const EVP_MD* MessageDigestOf(Digest::Algorithm algorithm) {
  switch (algorithm) {
    case Digest::Algorithm::kMd5:
      return EVP_md5();
    case Digest::Algorithm::kSha256:
      return EVP_sha256();
    case Digest::Algorithm::kSha512:
      return EVP_sha512();
  }
  return nullptr;
}

}  // namespace

struct Digest::State {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
};

// A context that failed to allocate or initialize is dropped, so Update ignores input and
// FinishBytes answers false.
Digest::Digest(Algorithm algorithm) : state_(std::make_unique<State>()) {
  if (state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), MessageDigestOf(algorithm), nullptr) != 1) {
    state_->ctx.reset();
  }
}

Digest::~Digest() = default;

void Digest::Update(const void* data, size_t size) {
  // Once bytes_ holds a finished digest, further input is dropped, and empty input never reaches
  // libcrypto.
  if (bytes_.empty() && state_->ctx && size > 0) EVP_DigestUpdate(state_->ctx.get(), data, size);
}

bool Digest::FinishBytes(std::string* bytes) {
  if (!state_->ctx) return false;
  // Big enough for any digest; size reports the length written, e.g. 32 for SHA-256, 64 for
  // SHA-512.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest, &size) != 1) {
    state_->ctx.reset();  // a failed context takes no more input
    return false;
  }
  bytes->assign(reinterpret_cast<const char*>(digest), size);
  return true;
}

}  // namespace platform
