/*
 * Checks Ed25519 signatures and public keys using the limb arithmetic of ed25519_field and the
 * system's SHA-512. Verify decodes the key into a point, hashes R, the key and the message,
 * reduces that hash modulo the group order L, and compares the encoding of [S]B - [k]A with R. The
 * curve constants and base point are built once, on first use, by TheCurve, which every
 * point-using function calls first. Points stay in extended coordinates through Add and ScalarMul
 * and are made affine only in Encode. PublicKeyFromPem extracts key bytes only and does no curve
 * check.
 */
#include "platform/ed25519.h"

#include <cstdint>
#include <cstring>

#include "common/text/base64.h"
#include "platform/digest.h"
#include "platform/ed25519_field.h"

namespace platform::ed25519 {
namespace {

using Bytes32 = uint8_t[32];

// A point in extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct Point {
  FieldElement x, y, z, t;
};

struct Curve {
  FieldElement d;       // -121665 / 121666
  FieldElement d2;      // 2d
  FieldElement sqrtM1;  // a square root of -1
  Point base;
};

// Declared ahead because TheCurve decodes the base point with it.
bool Decode(const Curve& curve, Point* point, const uint8_t in[32]);

const Curve& TheCurve() {
  // A function-local static, so it is built once, on the first call, even with several threads
  // calling.
  static const Curve curve = [] {
    Curve c;
    c.d = FieldMul(FieldFromInt(-121665), FieldInvert(FieldFromInt(121666)));
    c.d2 = FieldAdd(c.d, c.d);
    // 2^((p-1)/4), where (p-1)/4 = 2^253 - 5: bits 252 down to 0 but bit 2.
    const FieldElement two = FieldFromInt(2);
    c.sqrtM1 = two;
    // The starting value 2 stands for bit 252; each step doubles the exponent by squaring and adds
    // one by multiplying by 2.
    for (int bit = 251; bit >= 0; --bit) {
      c.sqrtM1 = FieldSquare(c.sqrtM1);
      if (bit != 2) c.sqrtM1 = FieldMul(c.sqrtM1, two);
    }
    // The base point's encoding: y = 4/5, x even.
    uint8_t base[32];
    std::memset(base, 0x66, sizeof base);
    base[0] = 0x58;
    // Decode reads c.d and c.sqrtM1, so the base point must be filled in after both are set.
    Decode(c, &c.base, base);
    return c;
  }();
  return curve;
}

FieldElement Negate(const FieldElement& a) { return FieldSub(FieldFromInt(0), a); }

// The affine point (0, 1), with T = x*y = 0.
Point Neutral() { return Point{FieldFromInt(0), FieldFromInt(1), FieldFromInt(1), FieldFromInt(0)}; }

// One formula for sums and doublings alike (a = -1 twisted Edwards).
Point Add(const Curve& curve, const Point& p, const Point& q) {
  const FieldElement a = FieldMul(FieldSub(p.y, p.x), FieldSub(q.y, q.x));
  const FieldElement b = FieldMul(FieldAdd(p.y, p.x), FieldAdd(q.y, q.x));
  const FieldElement c = FieldMul(FieldMul(p.t, q.t), curve.d2);
  const FieldElement zz = FieldMul(p.z, q.z);
  const FieldElement d = FieldAdd(zz, zz);
  const FieldElement e = FieldSub(b, a), f = FieldSub(d, c), g = FieldAdd(d, c), h = FieldAdd(b, a);
  // The sum's Z is g*f and is generally not 1; only Encode divides it out.
  return Point{FieldMul(e, f), FieldMul(h, g), FieldMul(g, f), FieldMul(e, h)};
}

// Swaps all four coordinates or none, with no branch on swap.
void ConditionalSwap(Point& p, Point& q, int swap) {
  FieldConditionalSwap(p.x, q.x, swap);
  FieldConditionalSwap(p.y, q.y, swap);
  FieldConditionalSwap(p.z, q.z, swap);
  FieldConditionalSwap(p.t, q.t, swap);
}

// [scalar]point, scalar little-endian; the same steps for every scalar.
Point ScalarMul(const Curve& curve, const Point& point, const uint8_t scalar[32]) {
  Point r = Neutral(), q = point;
  // Montgomery ladder: q stays r + point, a 1 bit turns r into 2r + point and a 0 bit into 2r, so
  // after 256 bits r is [scalar]point.
  for (int i = 255; i >= 0; --i) {
    const int bit = (scalar[i / 8] >> (i % 8)) & 1;
    ConditionalSwap(r, q, bit);
    q = Add(curve, q, r);
    r = Add(curve, r, r);
    ConditionalSwap(r, q, bit);
  }
  return r;
}

void Encode(uint8_t out[32], const Point& p) {
  const FieldElement zInverse = FieldInvert(p.z);
  FieldToBytes(out, FieldMul(p.y, zInverse));
  // FieldToBytes leaves the value below p < 2^255, so bit 7 of out[31] is clear before the x
  // parity is put there.
  out[31] ^= static_cast<uint8_t>(FieldIsOdd(FieldMul(p.x, zInverse)) << 7);
}

// RFC 8032, 5.1.3: y below p, x recovered from the curve equation, the sign
// bit of a zero x refused.
bool Decode(const Curve& curve, Point* point, const uint8_t in[32]) {
  FieldElement y;
  // FieldFromBytes ignores the top bit and refuses a y of p or more.
  if (!FieldFromBytes(&y, in)) return false;
  const int sign = in[31] >> 7;
  const FieldElement one = FieldFromInt(1);
  const FieldElement y2 = FieldSquare(y);
  const FieldElement u = FieldSub(y2, one);
  const FieldElement v = FieldAdd(FieldMul(curve.d, y2), one);
  const FieldElement v3 = FieldMul(FieldSquare(v), v);
  const FieldElement uv7 = FieldMul(u, FieldMul(FieldSquare(v3), v));
  // The candidate root u*v^3*(u*v^7)^((p-5)/8); it squares to u/v or to -u/v.
  FieldElement x = FieldMul(FieldMul(u, v3), FieldPow2523(uv7));
  const FieldElement vx2 = FieldMul(v, FieldSquare(x));
  if (!FieldEqual(vx2, u)) {
    if (!FieldEqual(vx2, Negate(u))) return false;  // no square root: not a point
    // v*x^2 = -u: multiplying by a root of -1 turns x into a root of u/v.
    x = FieldMul(x, curve.sqrtM1);
  }
  if (sign == 1 && FieldEqual(x, FieldFromInt(0))) return false;
  // Of the two roots x and -x, the one whose parity matches the sign bit.
  if (FieldIsOdd(x) != sign) x = Negate(x);
  *point = Point{x, y, one, FieldMul(x, y)};
  return true;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, in
// 64-bit words, least significant first.
constexpr uint64_t kOrder[4] = {0x5812631a5cf5d3edull, 0x14def9dea2f79cd6ull, 0, 0x1000000000000000ull};

// Byte 8w+7 is the most significant of word w, e.g. bytes 01 00 ... 00 give words[0] = 1.
void LoadWords(uint64_t words[4], const uint8_t bytes[32]) {
  for (int w = 0; w < 4; ++w) {
    words[w] = 0;
    for (int b = 7; b >= 0; --b) words[w] = (words[w] << 8) | bytes[8 * w + b];
  }
}

// Compares from the top word down; a value equal to L is not below it.
bool BelowOrder(const uint64_t words[4]) {
  for (int w = 3; w >= 0; --w) {
    if (words[w] != kOrder[w]) return words[w] < kOrder[w];
  }
  return false;
}

// The 64-byte hash, little-endian, reduced modulo L: bit by bit, which is
// slow beside the point arithmetic only on paper and plainly right.
void ReduceModOrder(uint8_t out[32], const uint8_t hash[64]) {
  uint64_t r[4] = {0, 0, 0, 0};
  // Shift and subtract: r is below L before each shift, so 2r+1 is at most 2L-1 and one
  // subtraction of L restores the rule.
  for (int i = 511; i >= 0; --i) {
    const uint64_t bit = (hash[i / 8] >> (i % 8)) & 1;
    for (int w = 3; w > 0; --w) r[w] = (r[w] << 1) | (r[w - 1] >> 63);
    r[0] = (r[0] << 1) | bit;
    if (!BelowOrder(r)) {
      uint64_t borrow = 0;
      for (int w = 0; w < 4; ++w) {
        // If kOrder[w] plus the borrow wraps around, or exceeds r[w], this word borrows from the
        // next.
        const uint64_t subtrahend = kOrder[w] + borrow;
        const uint64_t next = (subtrahend < borrow || r[w] < subtrahend) ? 1 : 0;
        r[w] -= subtrahend;
        borrow = next;
      }
    }
  }
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 8; ++b) out[8 * w + b] = static_cast<uint8_t>(r[w] >> (8 * b));
  }
}

// SHA-512 of the parts one after the other; false when the system's hashing
// failed.
bool Sha512(uint8_t out[64], std::string_view a, std::string_view b, std::string_view c) {
  Digest digest(Digest::Algorithm::kSha512);
  digest.Update(a.data(), a.size());
  digest.Update(b.data(), b.size());
  digest.Update(c.data(), c.size());
  const std::string bytes = digest.Bytes();
  // Anything other than 64 bytes counts as a failed hash.
  if (bytes.size() != 64) return false;
  std::memcpy(out, bytes.data(), 64);
  return true;
}

const uint8_t* AsBytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// SubjectPublicKeyInfo of an Ed25519 key: this prefix, then the 32 key bytes.
constexpr char kKeyInfoPrefix[] = "\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00";
// The minus 1 drops the literal's closing NUL.
constexpr size_t kKeyInfoPrefixSize = sizeof kKeyInfoPrefix - 1;

}  // namespace

bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
  const Curve& curve = TheCurve();
  // R is never decoded: it is compared byte for byte with a canonical encoding, so a non-canonical
  // R can never match.
  const std::string_view r = signature.substr(0, 32);
  const uint8_t* s = AsBytes(signature.substr(32));
  uint64_t sWords[4];
  LoadWords(sWords, s);
  if (!BelowOrder(sWords)) return false;  // the same signature in another spelling
  Point a;
  if (!Decode(curve, &a, AsBytes(publicKey))) return false;

  uint8_t hash[64];
  // The hash input is R, then A, then the message.
  if (!Sha512(hash, r, publicKey, message)) return false;
  uint8_t k[32];
  ReduceModOrder(k, hash);

  // [S]B - [k]A must be R.
  const Point minusA{Negate(a.x), a.y, a.z, Negate(a.t)};
  const Point expected = Add(curve, ScalarMul(curve, curve.base, s), ScalarMul(curve, minusA, k));
  uint8_t encoded[32];
  Encode(encoded, expected);
  return std::memcmp(encoded, r.data(), 32) == 0;
}

bool IsStrongPublicKey(std::string_view publicKey) {
  if (publicKey.size() != kPublicKeySize) return false;
  const Curve& curve = TheCurve();
  Point a;
  if (!Decode(curve, &a, AsBytes(publicKey))) return false;
  // Three doublings multiply the point by 8.
  for (int doubling = 0; doubling < 3; ++doubling) a = Add(curve, a, a);
  // In projective form the identity (0, 1) has X = 0 and Y = Z.
  const bool identity = FieldEqual(a.x, FieldFromInt(0)) && FieldEqual(a.y, a.z);
  return !identity;
}

bool PublicKeyFromPem(std::string_view pem, std::string* key) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  const size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return false;
  const size_t body = begin + kBegin.size();
  // The end marker is searched for only after the begin marker.
  const size_t end = pem.find(kEnd, body);
  if (end == std::string_view::npos) return false;
  std::string base64;
  for (char c : pem.substr(body, end - body)) {
    // Only whitespace is dropped; any other stray character is left for the base64 decoder to
    // refuse.
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') base64 += c;
  }
  const std::optional<std::string> der = str::Base64Decode(base64);
  // The decoded DER must be exactly the fixed prefix followed by 32 key bytes.
  if (!der || der->size() != kKeyInfoPrefixSize + kPublicKeySize ||
      der->compare(0, kKeyInfoPrefixSize, kKeyInfoPrefix, kKeyInfoPrefixSize) != 0) {
    return false;
  }
  *key = der->substr(kKeyInfoPrefixSize);
  return true;
}

}  // namespace platform::ed25519
