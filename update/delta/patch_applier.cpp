/*
 * Rebuilds a new file from an old one and a patch, streaming both. After its header, the patch
 * holds two compressed sections, commands and inserted bytes, and each is read through its own
 * SectionReader using platform::RawInflater. ApplyPatch reads commands of an insert count, a copy
 * count and, when copying, a zigzag offset of the copy's source relative to where the last copy
 * ended plus the insert. Old bytes come through OldReader's block cache, and new bytes gather in
 * Output, which hashes each piece before passing it to the sink. Once newSize bytes are made, both
 * sections must end exactly and the hash must match the header's. ApplyPatchFile wraps this with
 * files and a staged output that is committed only on success.
 */
#include "update/delta/patch_applier.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/inflate.h"
#include "platform/positional_file.h"
#include "platform/staged_file.h"
#include "platform/system_error.h"
#include "update/delta/content_hash.h"

namespace update {
namespace {

constexpr std::size_t kPatchReadSize = 1 << 16;
constexpr std::size_t kInflatedSize = 1 << 16;
constexpr std::size_t kOldBlockSize = 1 << 16;
// Sixteen 64 KiB blocks, so the cache holds 1 MiB of old content.
constexpr std::size_t kOldBlocksCached = 16;
constexpr std::size_t kOutputSize = 1 << 18;
// A 64-bit number in 7-bit groups needs at most ten bytes.
constexpr int kMaxVarintBytes = 10;

// Sets the reason and returns false, so call sites can fail in one line.
bool Fail(std::string* error, const std::string& reason) {
  *error = reason;
  return false;
}

// One compressed section of the patch, inflated as it is read.
class SectionReader {
 public:
  // offset and size locate the section's compressed bytes in the patch; only the name's pointer is
  // kept, so it must outlive the reader.
  SectionReader(PatchSource& patch, std::uint64_t offset, std::uint64_t size, const char* name)
      : patch_(patch),
        next_(offset),
        left_(size),
        name_(name),
        input_(new std::uint8_t[kPatchReadSize]),
        output_(new std::uint8_t[kInflatedSize]) {}

  // Fills exactly size bytes across as many inflater calls as needed, and fails if the section
  // ends first.
  bool Read(std::uint8_t* data, std::size_t size, std::string* error) {
    while (size > 0) {
      if (outAt_ == outEnd_ && !Fill(error)) return false;
      const std::size_t n = std::min(size, outEnd_ - outAt_);
      std::memcpy(data, output_.get() + outAt_, n);
      outAt_ += n;
      data += n;
      size -= n;
    }
    return true;
  }

  bool ReadNumber(std::uint64_t* value, std::string* error) {
    // Most numbers lie whole in the buffer: read them without refills.
    if (outEnd_ - outAt_ >= kMaxVarintBytes) {
      const std::uint8_t* p = output_.get() + outAt_;
      std::uint64_t v = 0;
      for (int i = 0; i < kMaxVarintBytes - 1; ++i) {
        // Example: bytes 0xAC 0x02 give 0x2C | 2 << 7 = 300.
        v |= std::uint64_t{p[i] & 0x7fu} << (7 * i);
        if (!(p[i] & 0x80)) {
          outAt_ += i + 1;
          *value = v;
          return true;
        }
      }
    }
    *value = 0;
    // The slow path refills between bytes, so a number may straddle two inflater outputs.
    for (int i = 0; i < kMaxVarintBytes; ++i) {
      if (outAt_ == outEnd_ && !Fill(error)) return false;
      const std::uint8_t byte = output_[outAt_++];
      // The tenth byte holds only the top bit of 64.
      if (i == kMaxVarintBytes - 1 && byte > 1) break;
      *value |= std::uint64_t{byte & 0x7fu} << (7 * i);
      if (!(byte & 0x80)) return true;
    }
    // Reached after a tenth byte above 1, which includes any tenth byte with its continuation bit
    // set.
    return Fail(error, std::string("the patch's ") + name_ + " hold a number beyond 64 bits");
  }

  // The stream must end here: no more content, no bytes after it.
  bool Finish(std::string* error) {
    // It inflates only while nothing is buffered; leftover output is refused just below.
    while (outAt_ == outEnd_ && !ended_) {
      if (!Inflate(error)) return false;
    }
    if (outAt_ != outEnd_) return Fail(error, std::string("the patch's ") + name_ + " go on past the new size");
    // Compressed bytes left, whether still buffered or not yet read from the patch, mean data
    // trails the stream's end.
    if (inAt_ != inEnd_ || left_ != 0) return Fail(error, std::string("bytes follow the patch's ") + name_);
    return true;
  }

 private:
  // Loops because an inflater call may produce nothing yet; a stream already at its end cannot
  // give more.
  bool Fill(std::string* error) {
    while (outAt_ == outEnd_) {
      if (ended_) return Fail(error, std::string("the patch's ") + name_ + " end before the new size is reached");
      if (!Inflate(error)) return false;
    }
    return true;
  }

  // One call of the inflater into the (used up) output buffer.
  bool Inflate(std::string* error) {
    // The next chunk is read only once the last one is used up; with nothing left to read, the
    // inflater still runs with zero input bytes.
    if (inAt_ == inEnd_ && left_ > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kPatchReadSize));
      const std::int64_t got = patch_.ReadAt(next_, input_.get(), want);
      // A short read fails the section at once, with no retry.
      if (got != static_cast<std::int64_t>(want)) return Fail(error, "the patch could not be read");
      next_ += want;
      left_ -= want;
      inAt_ = 0;
      inEnd_ = want;
    }
    std::size_t consumed = 0, produced = 0;
    const auto status = inflater_.Inflate(input_.get() + inAt_, inEnd_ - inAt_, output_.get(), kInflatedSize,
                                          &consumed, &produced);
    inAt_ += consumed;
    // Output always restarts at the buffer's start, so every earlier byte must have been taken;
    // Fill and Finish call this only when outAt_ equals outEnd_.
    outAt_ = 0;
    outEnd_ = produced;
    if (status == platform::RawInflater::Status::Error) return Fail(error, std::string("the patch's ") + name_ + " are damaged");
    if (status == platform::RawInflater::Status::End) ended_ = true;
    // Input was there (or none is left) and room for output: a stream that
    // moves no more is one cut short.
    if (status == platform::RawInflater::Status::Progress && consumed == 0 && produced == 0) {
      return Fail(error, std::string("the patch's ") + name_ + " are cut short");
    }
    return true;
  }

  PatchSource& patch_;
  std::uint64_t next_;  // the next compressed byte to read
  std::uint64_t left_;  // compressed bytes not read yet
  const char* name_;
  // Buffers left uninitialised: a small patch touches only what it uses.
  std::unique_ptr<std::uint8_t[]> input_;
  std::size_t inAt_ = 0, inEnd_ = 0;
  std::unique_ptr<std::uint8_t[]> output_;
  std::size_t outAt_ = 0, outEnd_ = 0;
  platform::RawInflater inflater_;
  bool ended_ = false;
};

// The old content, read in blocks kept in a small direct-mapped cache: copies
// mostly run forwards, moved parts jump between a few places.
class OldReader {
 public:
  explicit OldReader(PatchSource& old)
      : old_(old), size_(old.Size()), memory_(new std::uint8_t[kOldBlockSize * kOldBlocksCached]) {
    // kNone marks an empty slot; no block index offset / 65536 can reach it.
    loaded_.fill(kNone);
  }

  // The caller has checked that [offset, offset + size) lies in the file.
  bool Read(std::uint64_t offset, std::uint8_t* data, std::size_t size, std::string* error) {
    while (size > 0) {
      const std::uint64_t block = offset / kOldBlockSize;
      // Direct-mapped: block 17 lands in slot 1 and evicts block 1 if that was there.
      const std::size_t slot = static_cast<std::size_t>(block % kOldBlocksCached);
      std::uint8_t* cached = memory_.get() + slot * kOldBlockSize;
      if (loaded_[slot] != block) {
        const std::uint64_t start = block * kOldBlockSize;
        // The last block may be short: an old file of 100000 bytes loads block 1 as 34464 bytes.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kOldBlockSize, size_ - start));
        if (old_.ReadAt(start, cached, want) != static_cast<std::int64_t>(want)) {
          // The slot is marked empty so a partly filled buffer is never taken for the block later.
          loaded_[slot] = kNone;
          return Fail(error, "the old file could not be read");
        }
        loaded_[slot] = block;
      }
      const std::size_t at = static_cast<std::size_t>(offset % kOldBlockSize);
      const std::size_t n = std::min(size, kOldBlockSize - at);
      std::memcpy(data, cached + at, n);
      offset += n;
      data += n;
      size -= n;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  PatchSource& old_;
  std::uint64_t size_;
  std::unique_ptr<std::uint8_t[]> memory_;
  std::array<std::uint64_t, kOldBlocksCached> loaded_;
};

// The new content, gathered into pieces for the sink, with its hash.
class Output {
 public:
  explicit Output(const PatchSink& sink) : sink_(sink), buffer_(new std::uint8_t[kOutputSize]) {}

  // Room for up to `want` bytes, at least one.
  std::uint8_t* Room(std::uint64_t want, std::size_t* size, std::string* error) {
    // It flushes only when full, so the returned room is at least one byte; the size is the
    // smaller of want and the free space.
    if (used_ == kOutputSize && !Flush(error)) return nullptr;
    *size = static_cast<std::size_t>(std::min<std::uint64_t>(want, kOutputSize - used_));
    return buffer_.get() + used_;
  }
  // The caller reports how much it wrote into the room it was given.
  void Filled(std::size_t size) { used_ += size; }

  bool Flush(std::string* error) {
    if (used_ == 0) return true;
    // Each piece is hashed before the sink sees it, in the same order, so the hash covers exactly
    // the bytes written.
    hash_.Add(buffer_.get(), used_);
    if (!sink_(buffer_.get(), used_, error)) return false;
    used_ = 0;
    return true;
  }
  std::uint64_t hash() const { return hash_.Value(); }

 private:
  const PatchSink& sink_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  ContentHash hash_;
};

class FileSource : public PatchSource {
 public:
  explicit FileSource(platform::PositionalFile& file) : file_(file), size_(file.Size()) {}
  // A failed size query, stored as a negative, reads as 0; callers check valid() first.
  std::uint64_t Size() const override { return size_ < 0 ? 0 : static_cast<std::uint64_t>(size_); }
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override {
    return file_.ReadAt(offset, data, size);
  }
  bool valid() const { return size_ >= 0; }

 private:
  platform::PositionalFile& file_;
  std::int64_t size_;
};

}  // namespace

std::int64_t MemoryPatchSource::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  // Reading at or past the end gives 0 bytes rather than an error; a short count is left to the
  // caller to judge.
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
  std::memcpy(data, bytes_.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

bool ReadPatchHeader(PatchSource& patch, PatchHeader* header, std::string* error) {
  std::uint8_t bytes[kPatchHeaderSize];
  if (patch.Size() < kPatchHeaderSize) return Fail(error, "the patch is too short for its header");
  if (patch.ReadAt(0, bytes, sizeof bytes) != static_cast<std::int64_t>(sizeof bytes)) {
    return Fail(error, "the patch could not be read");
  }
  if (!DecodePatchHeader(bytes, header, error)) return false;
  // Each size is below 2^60, so the sum cannot overflow.
  if (kPatchHeaderSize + header->commandsSize + header->literalsSize != patch.Size()) {
    return Fail(error, "the patch's size is not the one its header gives");
  }
  return true;
}

bool ReadPatchFileHeader(const std::string& patchPath, PatchHeader* header, std::string* error) {
  int code = 0;
  platform::PositionalFile file =
      platform::PositionalFile::Open(patchPath, platform::PositionalFile::Mode::ReadOnly, &code);
  if (!file.valid()) return Fail(error, patchPath + ": " + platform::SystemErrorText(code));
  FileSource source(file);
  if (!source.valid()) return Fail(error, patchPath + ": its size cannot be read");
  // error already holds ReadPatchHeader's reason, so the path is put in front of it.
  if (!ReadPatchHeader(source, header, error)) return Fail(error, patchPath + ": " + *error);
  return true;
}

bool ApplyPatch(PatchSource& oldContent, PatchSource& patch, std::uint64_t expectedNewSize, const PatchSink& sink,
                std::string* error) {
  PatchHeader header;
  if (!ReadPatchHeader(patch, &header, error)) return false;
  if (header.newSize != expectedNewSize) {
    return Fail(error, "the patch makes " + std::to_string(header.newSize) + " bytes where " +
                           std::to_string(expectedNewSize) + " are expected");
  }
  const std::uint64_t oldSize = oldContent.Size();
  if (header.oldSize != oldSize) {
    return Fail(error, "the patch is for an old file of " + std::to_string(header.oldSize) + " bytes, not " +
                           std::to_string(oldSize));
  }
  // Both sections read the same source at their own offsets: commands right after the header,
  // inserted bytes after the commands.
  SectionReader commands(patch, kPatchHeaderSize, header.commandsSize, "commands");
  SectionReader literals(patch, kPatchHeaderSize + header.commandsSize, header.literalsSize, "inserted bytes");
  OldReader old(oldContent);
  Output out(sink);

  std::uint64_t made = 0;    // new bytes so far
  std::uint64_t oldEnd = 0;  // where the previous copy ended
  while (made < header.newSize) {
    std::uint64_t insert = 0, copy = 0;
    if (!commands.ReadNumber(&insert, error) || !commands.ReadNumber(&copy, error)) return false;
    // Refusing a command that makes nothing also keeps a patch from looping without progress.
    if (insert == 0 && copy == 0) return Fail(error, "the patch holds a command that does nothing");
    // The limit is compared against newSize - made, which cannot underflow while made < newSize,
    // so no sum can overflow.
    if (insert > header.newSize - made) return Fail(error, "the patch inserts past the new size");
    for (std::uint64_t left = insert; left > 0;) {
      std::size_t room = 0;
      std::uint8_t* at = out.Room(left, &room, error);
      if (!at || !literals.Read(at, room, error)) return false;
      out.Filled(room);
      left -= room;
    }
    made += insert;
    // A command with no copy carries no offset, so the next number is the next command's insert
    // count.
    if (copy == 0) continue;
    if (copy > header.newSize - made) return Fail(error, "the patch copies past the new size");
    std::uint64_t coded = 0;
    if (!commands.ReadNumber(&coded, error)) return false;
    // Zigzag: even codes step forwards, odd ones back; the magnitude of the
    // largest odd code is 2^63, which still fits.
    const bool back = coded & 1;
    // Code 6 steps forward 3, code 5 back 3 and code 1 back 1: odd codes never mean zero, so
    // backward steps start at 1.
    const std::uint64_t step = back ? (coded >> 1) + 1 : coded >> 1;
    // The copy's source when there is no jump. Example: the last copy ended at 100 and 5 bytes
    // were inserted, so expected is 105, and code 6 gives from 108.
    const std::uint64_t expected = oldEnd + insert;  // both below 2^60
    std::uint64_t from = 0;
    if (back) {
      if (step > expected) return Fail(error, "the patch copies from before the old file");
      from = expected - step;
    } else {
      // Written as comparisons against oldSize - step so that no sum can overflow.
      if (step > oldSize || expected > oldSize - step) return Fail(error, "the patch copies from past the old file");
      from = expected + step;
    }
    if (copy > oldSize - from) return Fail(error, "the patch copies from past the old file");
    for (std::uint64_t left = copy; left > 0;) {
      std::size_t room = 0;
      std::uint8_t* at = out.Room(left, &room, error);
      // from + (copy - left) is the next old byte not yet copied.
      if (!at || !old.Read(from + (copy - left), at, room, error)) return false;
      out.Filled(room);
      left -= room;
    }
    made += copy;
    // The next command's offset is measured from this end.
    oldEnd = from + copy;
  }
  // Both sections must end where the new content does, and the last partial buffer is flushed
  // before the hash is read.
  if (!commands.Finish(error) || !literals.Finish(error) || !out.Flush(error)) return false;
  if (out.hash() != header.newHash) return Fail(error, "the new content does not match the patch's hash");
  return true;
}

bool ApplyPatchFile(const std::string& oldPath, const std::string& patchPath, const std::string& newPath,
                    std::uint64_t expectedNewSize, std::string* error) {
  // Declared outside the block so it outlives the closed sources and can be committed afterwards.
  platform::StagedFile out;
  {
    // The sources are closed before the new file is put in place: Windows
    // refuses to replace a file that is open, and the new file may be the old.
    int code = 0;
    platform::PositionalFile oldFile =
        platform::PositionalFile::Open(oldPath, platform::PositionalFile::Mode::ReadOnly, &code);
    if (!oldFile.valid()) return Fail(error, oldPath + ": " + platform::SystemErrorText(code));
    platform::PositionalFile patchFile =
        platform::PositionalFile::Open(patchPath, platform::PositionalFile::Mode::ReadOnly, &code);
    if (!patchFile.valid()) return Fail(error, patchPath + ": " + platform::SystemErrorText(code));
    FileSource oldSource(oldFile), patchSource(patchFile);
    if (!oldSource.valid()) return Fail(error, oldPath + ": its size cannot be read");
    if (!patchSource.valid()) return Fail(error, patchPath + ": its size cannot be read");

    out = platform::StagedFile::Create(newPath, error);
    if (!out.valid()) return Fail(error, newPath + ": " + *error);
    bool writeFailed = false;
    // Records whether the failure came from writing, so the error names the new file instead of
    // the patch.
    const PatchSink sink = [&](const std::uint8_t* data, std::size_t size, std::string* why) {
      writeFailed = !out.Append(data, size, why);
      return !writeFailed;
    };
    if (!ApplyPatch(oldSource, patchSource, expectedNewSize, sink, error)) {
      *error = (writeFailed ? newPath : patchPath) + ": " + *error;
      return false;
    }
  }
  // Reached only after the patch applied and its hash matched, so a failed apply never commits.
  if (!out.Commit(platform::FileAttributes{}, platform::FileTimes{}, error)) return Fail(error, newPath + ": " + *error);
  return true;
}

}  // namespace update
