/*
 * Hashes a byte stream fed in any number of pieces into one 64-bit value. Add keeps a 32-byte
 * pending buffer. It first tops up a partly filled stripe, then folds each whole 32-byte stripe
 * into the four lanes through Round, and keeps the leftover bytes for the next call. Value only
 * reads the state, so it can be called at any point. It combines the lanes only once 32 bytes have
 * been seen, mixes in the total length and the pending bytes in 8-, 4- and 1-byte steps, then
 * scrambles the result with shifts and multiplies.
 */
#include "update/delta/content_hash.h"

#include <bit>
#include <cstring>

namespace update {
namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ull;

// Callers here pass r between 1 and 31, so neither shift reaches 64.
std::uint64_t Rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// The hash reads little-endian words; both our systems are little-endian.
static_assert(std::endian::native == std::endian::little);
// memcpy reads a possibly unaligned word without breaking aliasing rules; the static_assert above
// fixes its byte order.
std::uint64_t Read64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
std::uint64_t Read32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint64_t Round(std::uint64_t acc, std::uint64_t input) { return Rotl(acc + input * kP2, 31) * kP1; }
std::uint64_t Merge(std::uint64_t acc, std::uint64_t lane) { return (acc ^ Round(0, lane)) * kP1 + kP4; }

}  // namespace

void ContentHash::Stripe(const std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], Read64(p + 8 * i));
}

void ContentHash::Add(const void* data, std::size_t size) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  total_ += size;
  if (pendingSize_ > 0) {
    // Takes only what completes the stripe: with 20 bytes pending and 50 given, n is 12, the
    // stripe is hashed and 38 bytes go on to the loop below.
    const std::size_t n = size < 32 - pendingSize_ ? size : 32 - pendingSize_;
    std::memcpy(pending_ + pendingSize_, p, n);
    pendingSize_ += n;
    p += n;
    size -= n;
    if (pendingSize_ < 32) return;
    Stripe(pending_);
    pendingSize_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) Stripe(p);
  std::memcpy(pending_, p, size);
  pendingSize_ = size;
}

std::uint64_t ContentHash::Value() const {
  std::uint64_t h;
  // After any Add returns, pendingSize_ is below 32, so a total of 32 or more means at least one
  // stripe went into the lanes; below that every byte still sits in pending_.
  if (total_ >= 32) {
    h = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) + Rotl(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) h = Merge(h, lane);
  } else {
    h = kP5;
  }
  h += total_;
  const std::uint8_t* p = pending_;
  std::size_t left = pendingSize_;
  for (; left >= 8; p += 8, left -= 8) h = Rotl(h ^ Round(0, Read64(p)), 27) * kP1 + kP4;
  if (left >= 4) {
    h = Rotl(h ^ (Read32(p) * kP1), 23) * kP2 + kP3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) h = Rotl(h ^ (*p * kP5), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

}  // namespace update
