#pragma once
// Arithmetic modulo p = 2^255 - 19, the field of the Ed25519 curve, for the
// signature check where the system has no Ed25519 of its own. Sixteen signed
// limbs of 16 bits leave room for the sums and the products' carries in
// 64-bit integers; the operations take the same steps whatever the values.
#include <cstdint>

namespace platform::ed25519 {

struct FieldElement {
  int64_t limb[16];
};

FieldElement FieldFromInt(int64_t value);
FieldElement FieldAdd(const FieldElement& a, const FieldElement& b);
FieldElement FieldSub(const FieldElement& a, const FieldElement& b);
FieldElement FieldMul(const FieldElement& a, const FieldElement& b);
FieldElement FieldSquare(const FieldElement& a);
// a^(p-2), the inverse of a non-zero a.
FieldElement FieldInvert(const FieldElement& a);
// a^((p-5)/8), the step of a square root.
FieldElement FieldPow2523(const FieldElement& a);

// Swaps a and b when `swap` is 1 and leaves them when 0, without a branch.
void FieldConditionalSwap(FieldElement& a, FieldElement& b, int swap);

// The 32-byte little-endian form of the reduced value (below p).
void FieldToBytes(uint8_t out[32], const FieldElement& a);
// Reads 255 bits (the top bit of byte 31 is ignored). False when the value
// is not below p: an encoding has exactly one form.
bool FieldFromBytes(FieldElement* out, const uint8_t in[32]);

bool FieldEqual(const FieldElement& a, const FieldElement& b);
// The low bit of the reduced value: the sign of a coordinate.
int FieldIsOdd(const FieldElement& a);

}  // namespace platform::ed25519
