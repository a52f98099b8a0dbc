#pragma once
// The resume file kept beside a target while it downloads ("<target>.dat"):
// a little-endian header and one record per segment. One process-wide lock
// serialises every read and write of every such file.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/positional_file.h"
#include "update/download/segment.h"

namespace update {

class SegmentStateFile {
 public:
  static std::string PathFor(const std::string& targetPath) { return targetPath + ".dat"; }

  // Bytes of one record, and of a whole file for these records (offsets are
  // assigned in order, the first at 8).
  static std::string EncodeRecord(const SegmentRecord& record);
  static std::string Encode(std::vector<SegmentRecord>& records);
  // False unless `bytes` is a well-formed file whose records sit at the
  // offsets they name.
  static bool Decode(const std::string& bytes, std::vector<SegmentRecord>* records);

  SegmentStateFile() = default;

  // Writes a new file for `records` and keeps it open for record rewrites.
  // On failure the records stay unpersisted (state offset 0).
  bool Create(const std::string& path, std::vector<SegmentRecord>* records);

  // Reads a file that describes a download of `fileSize` bytes whose target
  // currently holds `targetSize` bytes: records that cover [0, fileSize) in
  // order, each claiming no byte the target does not have. Anything else is
  // not loaded.
  bool Load(const std::string& path, std::uint64_t fileSize, std::int64_t targetSize,
            std::vector<SegmentRecord>* records);

  // Applies `change` to `record` (one of the records this file was created or
  // loaded with) and stores it: in place when its size is unchanged, else by
  // rewriting the whole file. Callers write file data before they record it.
  template <typename Change>
  void Commit(SegmentRecord& record, Change&& change) {
    std::lock_guard<std::mutex> lock(Lock());
    change(record);
    StoreLocked(record);
  }

  void Close();
  bool persisted() const { return file_.valid(); }

  static std::mutex& Lock();

 private:
  void StoreLocked(const SegmentRecord& record);

  platform::PositionalFile file_;
  std::vector<SegmentRecord>* records_ = nullptr;
  std::uint64_t fileSize_ = 0;
};

}  // namespace update
