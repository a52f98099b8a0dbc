#pragma once
// The delta patch: a file's new content as copies from its old content and
// inserted bytes, compressed with raw deflate. Integers are little-endian.
//
//   offset size
//    0      4   "LTDP"
//    4      4   format version (1)
//    8      8   old size: the patch applies to an old file of exactly this size
//   16      8   new size
//   24      8   XXH64 (seed 0) of the new content
//   32      8   size of the compressed commands
//   40      8   size of the compressed inserted bytes ("literals")
//   48          the commands, then the literals, each one raw deflate stream;
//               nothing follows them
//
// The commands, inflated, are LEB128 numbers in groups: insert length L (the
// next L literals), copy length C, and when C > 0 the copy's start in the old
// file as a zigzag-coded distance from where the previous copy ended plus L
// (so a copy that resumes after a replaced run of L bytes has distance 0).
// Every group adds at least one byte; the groups end when the new size is
// reached, and both streams must end there.
#include <cstddef>
#include <cstdint>
#include <string>

namespace update {

inline constexpr char kPatchMagic[4] = {'L', 'T', 'D', 'P'};
inline constexpr std::uint32_t kPatchVersion = 1;
inline constexpr std::size_t kPatchHeaderSize = 48;
// Sizes above this are refused, so offsets and their sums stay far from overflow.
inline constexpr std::uint64_t kPatchMaxFileSize = std::uint64_t{1} << 60;

struct PatchHeader {
  std::uint64_t oldSize = 0;
  std::uint64_t newSize = 0;
  std::uint64_t newHash = 0;
  std::uint64_t commandsSize = 0;
  std::uint64_t literalsSize = 0;
};

std::string EncodePatchHeader(const PatchHeader& header);
// Reads the first kPatchHeaderSize bytes; false with the reason when they are
// no header of this format (sizes are checked against the patch by the applier).
bool DecodePatchHeader(const std::uint8_t* bytes, PatchHeader* header, std::string* error);

// LEB128 and zigzag, as the commands hold them.
void AppendVarint(std::string* out, std::uint64_t value);
inline std::uint64_t ZigZag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

}  // namespace update
