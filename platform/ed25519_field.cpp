#include "platform/ed25519_field.h"

namespace platform::ed25519 {
namespace {

constexpr int kLimbs = 16;
constexpr int64_t kLimbBase = int64_t{1} << 16;
// 2^256 = 2 * 2^255 = 2 * 19 (mod p): what a carry out of the top limb adds
// to the bottom one.
constexpr int64_t kTopFold = 38;

// Brings every limb into [0, 2^16), folding the top carry back in; two
// passes after a product, three before the final reduction.
void Carry(FieldElement& a) {
  for (int i = 0; i < kLimbs; ++i) {
    const int64_t carry = a.limb[i] >> 16;  // floor, also for negative limbs
    a.limb[i] -= carry * kLimbBase;
    if (i < kLimbs - 1) {
      a.limb[i + 1] += carry;
    } else {
      a.limb[0] += kTopFold * carry;
    }
  }
}

}  // namespace

FieldElement FieldFromInt(int64_t value) {
  FieldElement out{};
  out.limb[0] = value;
  Carry(out);
  Carry(out);
  return out;
}

FieldElement FieldAdd(const FieldElement& a, const FieldElement& b) {
  FieldElement out;
  for (int i = 0; i < kLimbs; ++i) out.limb[i] = a.limb[i] + b.limb[i];
  return out;
}

FieldElement FieldSub(const FieldElement& a, const FieldElement& b) {
  FieldElement out;
  for (int i = 0; i < kLimbs; ++i) out.limb[i] = a.limb[i] - b.limb[i];
  return out;
}

FieldElement FieldMul(const FieldElement& a, const FieldElement& b) {
  int64_t product[2 * kLimbs - 1] = {};
  for (int i = 0; i < kLimbs; ++i) {
    for (int j = 0; j < kLimbs; ++j) product[i + j] += a.limb[i] * b.limb[j];
  }
  for (int i = 0; i < kLimbs - 1; ++i) product[i] += kTopFold * product[i + kLimbs];
  FieldElement out;
  for (int i = 0; i < kLimbs; ++i) out.limb[i] = product[i];
  Carry(out);
  Carry(out);
  return out;
}

FieldElement FieldSquare(const FieldElement& a) { return FieldMul(a, a); }

FieldElement FieldInvert(const FieldElement& a) {
  // p - 2 = 2^255 - 21: every bit from 254 down is set but bits 4 and 2.
  FieldElement c = a;
  for (int bit = 253; bit >= 0; --bit) {
    c = FieldSquare(c);
    if (bit != 2 && bit != 4) c = FieldMul(c, a);
  }
  return c;
}

FieldElement FieldPow2523(const FieldElement& a) {
  // (p - 5) / 8 = 2^252 - 3: every bit from 251 down is set but bit 1.
  FieldElement c = a;
  for (int bit = 250; bit >= 0; --bit) {
    c = FieldSquare(c);
    if (bit != 1) c = FieldMul(c, a);
  }
  return c;
}

void FieldConditionalSwap(FieldElement& a, FieldElement& b, int swap) {
  const int64_t mask = -static_cast<int64_t>(swap);
  for (int i = 0; i < kLimbs; ++i) {
    const int64_t t = mask & (a.limb[i] ^ b.limb[i]);
    a.limb[i] ^= t;
    b.limb[i] ^= t;
  }
}

void FieldToBytes(uint8_t out[32], const FieldElement& a) {
  FieldElement t = a;
  Carry(t);
  Carry(t);
  Carry(t);
  // Now 0 <= t < 2^256 = 2p + 38: subtracting p where it does not borrow,
  // twice, leaves the value below p.
  for (int pass = 0; pass < 2; ++pass) {
    FieldElement m;
    m.limb[0] = t.limb[0] - 0xffed;
    for (int i = 1; i < kLimbs - 1; ++i) {
      m.limb[i] = t.limb[i] - 0xffff - ((m.limb[i - 1] >> 16) & 1);
      m.limb[i - 1] &= 0xffff;
    }
    m.limb[kLimbs - 1] = t.limb[kLimbs - 1] - 0x7fff - ((m.limb[kLimbs - 2] >> 16) & 1);
    const int borrow = static_cast<int>((m.limb[kLimbs - 1] >> 16) & 1);
    m.limb[kLimbs - 2] &= 0xffff;
    FieldConditionalSwap(t, m, 1 - borrow);
  }
  for (int i = 0; i < kLimbs; ++i) {
    out[2 * i] = static_cast<uint8_t>(t.limb[i] & 0xff);
    out[2 * i + 1] = static_cast<uint8_t>((t.limb[i] >> 8) & 0xff);
  }
}

bool FieldFromBytes(FieldElement* out, const uint8_t in[32]) {
  for (int i = 0; i < kLimbs; ++i) out->limb[i] = in[2 * i] | (int64_t{in[2 * i + 1]} << 8);
  out->limb[kLimbs - 1] &= 0x7fff;
  uint8_t again[32];
  FieldToBytes(again, *out);
  int differs = (again[31] ^ in[31]) & 0x7f;
  for (int i = 0; i < 31; ++i) differs |= again[i] ^ in[i];
  return differs == 0;
}

bool FieldEqual(const FieldElement& a, const FieldElement& b) {
  uint8_t x[32], y[32];
  FieldToBytes(x, a);
  FieldToBytes(y, b);
  int differs = 0;
  for (int i = 0; i < 32; ++i) differs |= x[i] ^ y[i];
  return differs == 0;
}

int FieldIsOdd(const FieldElement& a) {
  uint8_t bytes[32];
  FieldToBytes(bytes, a);
  return bytes[0] & 1;
}

}  // namespace platform::ed25519
