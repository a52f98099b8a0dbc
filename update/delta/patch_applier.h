#pragma once
// Applying a delta patch (patch_format.h) made by MakePatch. Safe on any
// input: nothing beyond the expected new size is produced, every length and
// offset is checked before it is used, and memory stays bounded (about 2 MiB)
// whatever the sizes the patch names: the old file is read at positions
// through a small cache, the patch streamed, the output handed on in pieces.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "update/delta/patch_format.h"

namespace update {

// Where the old content and the patch come from: a file, or memory.
class PatchSource {
 public:
  virtual ~PatchSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Up to `size` bytes at `offset`: the count read (short only at the end), or -1.
  virtual std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) = 0;
};

class MemoryPatchSource : public PatchSource {
 public:
  explicit MemoryPatchSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* data, std::size_t size) override;

 private:
  std::string_view bytes_;
};

// Gets each piece of the new content; false (with a reason) stops it.
using PatchSink = std::function<bool(const std::uint8_t* data, std::size_t size, std::string* error)>;

// Reads and checks the header and the patch's size.
bool ReadPatchHeader(PatchSource& patch, PatchHeader* header, std::string* error);

// The same for a patch file; the reason starts with its path.
bool ReadPatchFileHeader(const std::string& patchPath, PatchHeader* header, std::string* error);

// Rebuilds the new content from the old and the patch. Refuses a patch for
// another new size than `expectedNewSize` or another old size than the old
// content's. False with the reason on any fault; the sink may have had part
// of the content then, never more than `expectedNewSize` bytes in all.
bool ApplyPatch(PatchSource& oldContent, PatchSource& patch, std::uint64_t expectedNewSize, const PatchSink& sink,
                std::string* error);

// The same from and to files: the new file is written beside `newPath` and
// put in place only when complete and its hash matched.
bool ApplyPatchFile(const std::string& oldPath, const std::string& patchPath, const std::string& newPath,
                    std::uint64_t expectedNewSize, std::string* error);

}  // namespace update
