// libFuzzer entry for the delta patch reader: apply any bytes as a patch to a
// fixed old file. The applier must never hand on more than the expected size,
// succeed only with exactly that much, and give a reason for every refusal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/patch_fuzz_old.h"
#include "update/delta/patch_applier.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

std::uint64_t Field(const std::uint8_t* data, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | data[at + i];
  return value;
}

constexpr std::uint64_t kMaxNewSize = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string old = fuzz::PatchFuzzOld();
  // The old file and the expected size are those the header names, within
  // bounds, so mutated patches get past those checks to their commands.
  std::uint64_t oldSize = old.size(), expected = 4096;
  if (size >= update::kPatchHeaderSize) {
    oldSize = std::min<std::uint64_t>(Field(data, 8), old.size());
    expected = std::min<std::uint64_t>(Field(data, 16), kMaxNewSize);
  }
  update::MemoryPatchSource oldSource(std::string_view(old).substr(0, oldSize));
  update::MemoryPatchSource patch(std::string_view(reinterpret_cast<const char*>(data), size));
  std::uint64_t got = 0;
  std::string error;
  const bool ok = update::ApplyPatch(
      oldSource, patch, expected,
      [&](const std::uint8_t* piece, std::size_t n, std::string*) {
        Require(n > 0);
        volatile std::uint8_t touch = piece[0] ^ piece[n - 1];
        (void)touch;
        got += n;
        Require(got <= expected);
        return true;
      },
      &error);
  Require(ok ? (got == expected && error.empty()) : !error.empty());
  return 0;
}
