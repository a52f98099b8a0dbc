/*
 * Writes and reads the fixed 48-byte patch header and appends the LEB128 numbers used by the
 * command stream. Put and Get are exact inverses over little-endian fields, so EncodePatchHeader
 * and DecodePatchHeader agree field by field: magic, 4-byte version, then five 8-byte sizes.
 */
#include "update/delta/patch_format.h"

#include <cstring>

namespace update {
namespace {

// Appends the low `bytes` bytes of value, least significant first: 258 with 4 bytes gives 02 01 00
// 00.
void Put(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t Get(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  // Walks from the last byte down, shifting left each time, so the first byte ends up lowest: 02
  // 01 00 00 reads back as 258.
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::string EncodePatchHeader(const PatchHeader& header) {
  std::string out(kPatchMagic, sizeof kPatchMagic);
  Put(&out, kPatchVersion, 4);
  Put(&out, header.oldSize, 8);
  Put(&out, header.newSize, 8);
  Put(&out, header.newHash, 8);
  Put(&out, header.commandsSize, 8);
  Put(&out, header.literalsSize, 8);
  return out;
}

bool DecodePatchHeader(const std::uint8_t* bytes, PatchHeader* header, std::string* error) {
  if (std::memcmp(bytes, kPatchMagic, sizeof kPatchMagic) != 0) {
    *error = "not a delta patch";
    return false;
  }
  const std::uint64_t version = Get(bytes + 4, 4);
  if (version != kPatchVersion) {
    *error = "delta patch format " + std::to_string(version) + " is not known here";
    return false;
  }
  header->oldSize = Get(bytes + 8, 8);
  header->newSize = Get(bytes + 16, 8);
  header->newHash = Get(bytes + 24, 8);
  header->commandsSize = Get(bytes + 32, 8);
  header->literalsSize = Get(bytes + 40, 8);
  // Capping every size at 2^60 keeps later sums of offsets and lengths far from wrapping 64 bits;
  // whether the sizes fit the patch's real length is not checked here.
  if (header->oldSize > kPatchMaxFileSize || header->newSize > kPatchMaxFileSize ||
      header->commandsSize > kPatchMaxFileSize || header->literalsSize > kPatchMaxFileSize) {
    *error = "the patch header gives impossible sizes";
    return false;
  }
  return true;
}

// Seven bits per byte, low bits first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02.
void AppendVarint(std::string* out, std::uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

}  // namespace update
