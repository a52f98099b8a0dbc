#pragma once
// The patch's check of the new content: XXH64 with seed 0, fed in pieces.
// Several times faster than CRC-32 here, and applying is mostly checking.
#include <cstddef>
#include <cstdint>

namespace update {

class ContentHash {
 public:
  void Add(const void* data, std::size_t size);
  std::uint64_t Value() const;

 private:
  void Stripe(const std::uint8_t* p);

  std::uint64_t lanes_[4] = {0x9E3779B185EBCA87ull + 0xC2B2AE3D27D4EB4Full, 0xC2B2AE3D27D4EB4Full, 0,
                             0 - 0x9E3779B185EBCA87ull};
  std::uint64_t total_ = 0;
  std::uint8_t pending_[32] = {};
  std::size_t pendingSize_ = 0;
};

}  // namespace update
