// Release signatures over OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/signing.h"

namespace platform {
namespace {

// These deleters let unique_ptr free each libcrypto object on every early return, so a failing
// step releases whatever was already made.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Bio MemoryBio(const std::string& text) {
  // Makes a read-only memory BIO over the string's own bytes, which must outlive it; the length is
  // cast to int because the call takes an int.
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // BIO_get_mem_data points data into the BIO's buffer, so the bytes are copied out before the BIO
  // is freed. A size of zero or less gives an empty string.
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// False for a null key, so a failed read and a key of another type are caught by the same test.
bool IsEd25519(const Pkey& key) { return key && EVP_PKEY_id(key.get()) == EVP_PKEY_ED25519; }

}  // namespace

bool GenerateSigningKeyPair(SigningKeyPair* pair) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  // The context must be initialised for key generation before EVP_PKEY_keygen. On failure *pair is
  // left untouched.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) return false;
  Pkey key(raw);
  Bio priv(BIO_new(BIO_s_mem())), pub(BIO_new(BIO_s_mem()));
  // The private key is written as PEM with no cipher or password, the public key as a PUBKEY
  // block. *pair is set only after both writes succeed.
  if (!priv || !pub ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    return false;
  }
  pair->privatePem = BioText(priv.get());
  pair->publicPem = BioText(pub.get());
  return true;
}

bool SignMessage(const std::string& privatePem, std::string_view message, std::string* signature,
                 std::string* error) {
  Bio bio = MemoryBio(privatePem);
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // The comma expression sets *error and returns false in one statement.
  if (!IsEd25519(key)) return *error = "not an Ed25519 private key in PEM form", false;
  MdCtx ctx(EVP_MD_CTX_new());
  // An Ed25519 signature is 64 bytes; EVP_DigestSign writes the length it used back into size.
  unsigned char out[64];
  size_t size = sizeof out;
  // Ed25519 takes no separate digest, so the init gets a null digest and the one-shot
  // EVP_DigestSign signs the whole message.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), out, &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    return *error = "signing failed", false;
  }
  signature->assign(reinterpret_cast<const char*>(out), size);
  return true;
}

bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // Builds the key from the raw bytes. A key of the wrong length yields null, which fails
  // IsEd25519 below and returns false.
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!IsEd25519(key) || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Only a result of 1 counts as valid; both 0 and negative errors give false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace platform
