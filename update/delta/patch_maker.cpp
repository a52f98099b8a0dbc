/*
 * Builds a delta patch from two contents held in memory. Matcher scans the new content one
 * position at a time. At each position it tries the old offsets where the two most recent copies
 * would continue, then looks up the hash of the next block-sized window in a BlockIndex of the old
 * content's aligned blocks, and keeps the longest candidate after extending it both ways.
 * MakePatch turns each reported insert and copy into LEB128 commands, gathers the inserted bytes,
 * deflates both streams and puts the header with the new content's hash in front. MakePatchFile
 * does the same from whole files into a staged output.
 */
#include "update/delta/patch_maker.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/file_io.h"
#include "platform/inflate.h"
#include "platform/staged_file.h"
#include "platform/system_error.h"
#include "update/delta/content_hash.h"
#include "update/delta/patch_format.h"

namespace update {
namespace {

constexpr std::size_t kMinBlock = 16;
// The block size doubles from kMinBlock until the old content has at most this many whole blocks.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 23;
// Bytes that must agree before a recent copy's offset is taken up again, and
// how many recent offsets are tried: changed code often alternates between
// two (targets before and after an insertion).
constexpr std::size_t kResumeLength = 4;
constexpr int kResumeShifts = 2;
// Entries kept for blocks of one hash (runs of one byte repeat a block often).
constexpr int kSameHashKept = 4;
constexpr std::uint64_t kHashMultiplier = 0x100000001b3ull;

// A 200000-byte old file has 12500 blocks of 16, so it keeps 16. A 256 MiB file would have 2^24
// blocks, so the size doubles once to 32.
std::size_t BlockSizeFor(std::uint64_t oldSize) {
  std::size_t block = kMinBlock;
  while (oldSize / block > kMaxBlocks) block *= 2;
  return block;
}

// Polynomial hash of a window of bytes, rolled one byte at a time.
class RollingHash {
 public:
  // outFactor_ is the multiplier to the power window-1, the weight of the oldest byte in the
  // window, which Roll must subtract. All arithmetic wraps modulo 2^64, the same way in Of and
  // Roll.
  explicit RollingHash(std::size_t window) : window_(window) {
    for (std::size_t i = 1; i < window; ++i) outFactor_ *= kHashMultiplier;
  }
  std::uint64_t Of(const std::uint8_t* p) const {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < window_; ++i) h = h * kHashMultiplier + p[i];
    return h;
  }
  std::uint64_t Roll(std::uint64_t h, std::uint8_t out, std::uint8_t in) const {
    // Given h == Of(p), this yields Of(p + 1): it drops the leaving byte's term, shifts the rest
    // by one power and adds the entering byte.
    return (h - out * outFactor_) * kHashMultiplier + in;
  }

 private:
  std::size_t window_;
  std::uint64_t outFactor_ = 1;
};

// The old file's blocks by hash: open addressing, at most half full.
class BlockIndex {
 public:
  BlockIndex(const std::uint8_t* old, std::size_t oldSize, std::size_t block, const RollingHash& hash)
      : block_(block) {
    // Only whole blocks at multiples of `block` are indexed, so a tail shorter than a block is
    // never found through the index.
    const std::size_t blocks = oldSize / block;
    std::size_t slots = 16;
    while (slots < 2 * blocks) slots *= 2;
    slots_.resize(slots);
    mask_ = slots - 1;
    for (std::size_t k = 0; k < blocks; ++k) {
      const std::uint64_t h = hash.Of(old + k * block);
      const std::uint32_t check = Check(h);
      std::size_t i = Home(h);
      int same = 0;
      // This is linear probing to the first empty slot. It counts entries with the same 32-bit
      // check along the way, and once kSameHashKept are present, a further block with that check
      // is dropped. A long run of one byte thus keeps four entries instead of thousands.
      while (slots_[i].blockPlusOne != 0) {
        if (slots_[i].check == check) ++same;
        i = (i + 1) & mask_;
      }
      // Storing k + 1 leaves 0 free to mean an empty slot. With at most 2^23 blocks, the value
      // fits in 32 bits.
      if (same < kSameHashKept) slots_[i] = Slot{check, static_cast<std::uint32_t>(k + 1)};
    }
  }

  // Calls found(oldOffset) for each block whose hash is h.
  template <typename Found>
  void ForEach(std::uint64_t h, Found found) const {
    const std::uint32_t check = Check(h);
    // Candidates share only the low 32 bits of the hash and may not match at all; the caller
    // compares the bytes before using one.
    for (std::size_t i = Home(h); slots_[i].blockPlusOne != 0; i = (i + 1) & mask_) {
      if (slots_[i].check == check) found(std::size_t{slots_[i].blockPlusOne - 1} * block_);
    }
  }

 private:
  struct Slot {
    std::uint32_t check = 0;
    std::uint32_t blockPlusOne = 0;  // 0: empty
  };
  static std::uint32_t Check(std::uint64_t h) { return static_cast<std::uint32_t>(h); }
  // The home slot is taken from the product's upper bits, so it depends on different bits from the
  // check stored in the slot.
  std::size_t Home(std::uint64_t h) const { return static_cast<std::size_t>((h * 0x9e3779b97f4a7c15ull) >> 32) & mask_; }

  std::size_t block_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

struct Match {
  std::size_t newStart = 0;
  std::size_t oldStart = 0;
  std::size_t length = 0;
};

class Matcher {
 public:
  Matcher(std::string_view oldContent, std::string_view newContent)
      : old_(reinterpret_cast<const std::uint8_t*>(oldContent.data())),
        new_(reinterpret_cast<const std::uint8_t*>(newContent.data())),
        oldSize_(oldContent.size()),
        newSize_(newContent.size()),
        block_(BlockSizeFor(oldSize_)),
        hash_(block_),
        index_(old_, oldSize_, block_, hash_) {}

  // Calls emit(insertFrom, insertLength, match) for each copy in order, and
  // once more with an empty match for the literals after the last copy.
  template <typename Emit>
  void Run(Emit emit) {
    // pos is the position being tried; literalStart is where the bytes not yet covered by a copy
    // begin.
    std::size_t pos = 0, literalStart = 0;
    // Where recent copies would continue, as old offset minus new offset.
    std::int64_t shifts[kResumeShifts] = {};
    bool hashed = false;
    std::uint64_t h = 0;
    while (pos < newSize_) {
      Match best;
      for (const std::int64_t shift : shifts) {
        const std::int64_t resume = static_cast<std::int64_t>(pos) + shift;
        // This needs kResumeLength equal bytes. For example, after a copy that mapped new 1000 to
        // old 1200 (shift 200), a 3-byte replacement at new 1000..1002 is skipped over: at pos
        // 1003 the old offset 1203 matches again.
        if (pos + kResumeLength <= newSize_ && resume >= 0 &&
            static_cast<std::size_t>(resume) + kResumeLength <= oldSize_ &&
            std::memcmp(new_ + pos, old_ + resume, kResumeLength) == 0) {
          const Match m = Extend(pos, static_cast<std::size_t>(resume), literalStart);
          if (m.length > best.length) best = m;
        }
      }
      // The hash from the previous position is reused when it was rolled forward; otherwise it is
      // computed fresh over the window.
      if (pos + block_ <= newSize_ && oldSize_ >= block_) {
        h = hashed ? h : hash_.Of(new_ + pos);
        hashed = true;
        index_.ForEach(h, [&](std::size_t oldPos) {
          if (std::memcmp(new_ + pos, old_ + oldPos, block_) != 0) return;
          const Match m = Extend(pos, oldPos, literalStart);
          if (m.length > best.length) best = m;
        });
      }
      if (best.length > 0) {
        emit(literalStart, best.newStart - literalStart, best);
        pos = literalStart = best.newStart + best.length;
        // The offset just used goes first; the other recent one stays.
        const std::int64_t shift = static_cast<std::int64_t>(best.oldStart) - static_cast<std::int64_t>(best.newStart);
        if (shifts[0] != shift) {
          // With two slots, this moves shifts[0] into shifts[1], so the older of the two recent
          // offsets falls out.
          std::copy_backward(shifts, shifts + kResumeShifts - 1, shifts + kResumeShifts);
          shifts[0] = shift;
        }
        // pos jumped past the copy, so the rolled hash no longer belongs to pos.
        hashed = false;
        continue;
      }
      // Rolling needs the byte just past the window. When it is missing, no full window remains,
      // and the lookup at the next position is skipped anyway.
      if (hashed && pos + block_ < newSize_) {
        h = hash_.Roll(h, new_[pos], new_[pos + block_]);
      } else {
        hashed = false;
      }
      ++pos;
    }
    // The empty match at newSize_ reports the trailing literals. MakePatch skips this call when
    // nothing trails.
    emit(literalStart, newSize_ - literalStart, Match{newSize_, 0, 0});
  }

 private:
  Match Extend(std::size_t newPos, std::size_t oldPos, std::size_t literalStart) const {
    std::size_t back = 0;
    while (newPos - back > literalStart && oldPos - back > 0 && new_[newPos - back - 1] == old_[oldPos - back - 1]) ++back;
    std::size_t forward = 0;
    // Forward extension stops at whichever content ends first.
    const std::size_t limit = std::min(newSize_ - newPos, oldSize_ - oldPos);
    while (forward < limit && new_[newPos + forward] == old_[oldPos + forward]) ++forward;
    return Match{newPos - back, oldPos - back, back + forward};
  }

  const std::uint8_t* old_;
  const std::uint8_t* new_;
  std::size_t oldSize_, newSize_;
  std::size_t block_;
  RollingHash hash_;
  BlockIndex index_;
};

std::string Deflate(const std::string& data) {
  platform::RawDeflater deflater;
  std::string out;
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t at = 0;
  // Each call passes what is left of the input with finishing requested and collects up to 64 KiB
  // of output, until the stream reports its end.
  for (;;) {
    std::size_t consumed = 0, produced = 0;
    const auto status = deflater.Deflate(reinterpret_cast<const std::uint8_t*>(data.data()) + at, data.size() - at,
                                         buffer.data(), buffer.size(), true, &consumed, &produced);
    at += consumed;
    out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    if (status == platform::RawDeflater::Status::End) return out;
    // Only a stream the library could not set up fails; no patch comes of it.
    if (status == platform::RawDeflater::Status::Error) throw std::bad_alloc();
  }
}

}  // namespace

std::string MakePatch(std::string_view oldContent, std::string_view newContent) {
  std::string commands, literals;
  // Each copy's distance is measured from here plus the insert before it, as patch_format.h lays
  // out.
  std::uint64_t oldEnd = 0;  // where the previous copy ended
  Matcher matcher(oldContent, newContent);
  matcher.Run([&](std::size_t insertFrom, std::size_t insertLength, const Match& copy) {
    // Skips the final report when the new content ends with a copy or is empty.
    if (insertLength == 0 && copy.length == 0) return;
    AppendVarint(&commands, insertLength);
    AppendVarint(&commands, copy.length);
    literals.append(newContent.substr(insertFrom, insertLength));
    if (copy.length == 0) return;
    // For example, if the previous copy ended at old 500 and 3 bytes are inserted, a copy from 503
    // has distance 0. A copy from 400 has distance -103, which is stored as ZigZag 205.
    const std::int64_t distance = static_cast<std::int64_t>(copy.oldStart) - static_cast<std::int64_t>(oldEnd + insertLength);
    AppendVarint(&commands, ZigZag(distance));
    oldEnd = copy.oldStart + copy.length;
  });
  const std::string packedCommands = Deflate(commands);
  const std::string packedLiterals = Deflate(literals);
  PatchHeader header;
  header.oldSize = oldContent.size();
  header.newSize = newContent.size();
  // The hash of the whole new content lets the applier catch old content of the right size but the
  // wrong bytes.
  ContentHash hash;
  hash.Add(newContent.data(), newContent.size());
  header.newHash = hash.Value();
  header.commandsSize = packedCommands.size();
  header.literalsSize = packedLiterals.size();
  return EncodePatchHeader(header) + packedCommands + packedLiterals;
}

bool MakePatchFile(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                   std::string* error) {
  std::string oldContent, newContent;
  int code = 0;
  if (!platform::ReadWholeFile(oldPath, &oldContent, &code)) {
    *error = oldPath + ": " + platform::SystemErrorText(code);
    return false;
  }
  if (!platform::ReadWholeFile(newPath, &newContent, &code)) {
    *error = newPath + ": " + platform::SystemErrorText(code);
    return false;
  }
  const std::string patch = MakePatch(oldContent, newContent);
  // Errors from the staged file are prefixed with the patch path, the same way the read errors are
  // prefixed with their own paths.
  platform::StagedFile out = platform::StagedFile::Create(patchPath, error);
  if (!out.valid()) {
    *error = patchPath + ": " + *error;
    return false;
  }
  if (!out.Append(patch.data(), patch.size(), error) ||
      !out.Commit(platform::FileAttributes{}, platform::FileTimes{}, error)) {
    *error = patchPath + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace update
