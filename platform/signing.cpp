#include "platform/signing.h"

namespace platform {

bool Sha256FileHex(const std::string& path, std::string* hex, uint64_t* size) {
  return FileHexDigest(Digest::Algorithm::kSha256, path, hex, size);
}

}  // namespace platform
