/*
 * Serialises segment records into a length-prefixed, little-endian state file and reads them back,
 * checking that the records tile the target file. Create writes every record, and Load reads and
 * validates an existing file. Both keep a pointer to the caller's record vector. StoreLocked later
 * uses it to rewrite one record in place, or the whole file when that record's encoded size
 * changed. Each record stores its own offset in the file; Encode sets it and Decode checks it.
 * Create, Load and Close take one process-wide mutex, while StoreLocked takes none itself.
 */
#include "update/download/segment_state_file.h"

#include <algorithm>
#include <cstring>

#include "update/base/update_log.h"

namespace update {

namespace {

constexpr std::size_t kHeaderSize = 8;
// Thirteen four-byte words: five u32 fields, three u64 fields of two words each, then port and
// block size. That is 52 bytes, plus the four string terminators, for 56.
constexpr std::size_t kFixedRecordSize = 56;  // 13 u32 fields and 4 NULs

// Writes lowest byte first.
void PutU32(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes the low word first, then the high word.
void PutU64(std::string* out, std::uint64_t v) {
  PutU32(out, static_cast<std::uint32_t>(v));
  PutU32(out, static_cast<std::uint32_t>(v >> 32));
}

void PutString(std::string* out, const std::string& s) {
  out->append(s.c_str());  // stops at an embedded NUL, as the reader does
  out->push_back('\0');
}

// Reads little-endian words and NUL-terminated strings, failing instead of reading past the end. A
// failed U32 or String leaves the position unchanged.
class Reader {
 public:
  Reader(const std::string& bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {}
  bool U32(std::uint32_t* v) {
    // The check is written as a subtraction so it cannot overflow while pos_ stays within the
    // bytes.
    if (bytes_.size() - pos_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool U64(std::uint64_t* v) {
    std::uint32_t low, high;
    if (!U32(&low) || !U32(&high)) return false;
    *v = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
  }
  bool String(std::string* s) {
    // A string with no terminator before the end fails the read.
    std::size_t end = bytes_.find('\0', pos_);
    if (end == std::string::npos) return false;
    s->assign(bytes_, pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }
  std::size_t pos() const { return pos_; }
  bool atEnd() const { return pos_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t pos_;
};

// This matches what EncodeRecord writes, because strlen stops at an embedded NUL just as PutString
// does.
std::size_t RecordSize(const SegmentRecord& r) {
  return kFixedRecordSize + std::strlen(r.host.c_str()) + std::strlen(r.path.c_str()) +
         std::strlen(r.user.c_str()) + std::strlen(r.password.c_str());
}

}  // namespace

std::mutex& SegmentStateFile::Lock() {
  static std::mutex lock;
  return lock;
}

std::string SegmentStateFile::EncodeRecord(const SegmentRecord& r) {
  std::string out;
  out.reserve(RecordSize(r));
  PutU32(&out, static_cast<std::uint32_t>(r.status));
  PutU32(&out, static_cast<std::uint32_t>(r.protocol));
  PutU32(&out, r.fileId);
  PutU32(&out, r.segmentId);
  PutU32(&out, r.stateOffset);
  PutU64(&out, r.start);
  PutU64(&out, r.length);
  PutU64(&out, r.done);
  PutString(&out, r.host);
  PutString(&out, r.path);
  PutString(&out, r.user);
  PutString(&out, r.password);
  PutU32(&out, r.port);
  PutU32(&out, r.blockSize);
  return out;
}

std::string SegmentStateFile::Encode(std::vector<SegmentRecord>& records) {
  std::string body;
  PutU32(&body, static_cast<std::uint32_t>(records.size()));
  for (SegmentRecord& r : records) {
    // Offsets count from the file start: the 4-byte length, then the 4-byte count. So the first
    // record sits at 8, and the next at 8 plus the first record's encoded size.
    r.stateOffset = static_cast<std::uint32_t>(4 + body.size());
    body += EncodeRecord(r);
  }
  std::string out;
  // The leading length counts everything after itself, which Decode checks against the file size
  // minus 4.
  PutU32(&out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

bool SegmentStateFile::Decode(const std::string& bytes, std::vector<SegmentRecord>* records) {
  Reader in(bytes, 0);
  std::uint32_t length, count;
  // A file that declares zero records is rejected.
  if (!in.U32(&length) || length != bytes.size() - 4 || !in.U32(&count) || count == 0) return false;
  records->clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    SegmentRecord r;
    const std::size_t at = in.pos();
    std::uint32_t status, protocol;
    if (!in.U32(&status) || !in.U32(&protocol) || !in.U32(&r.fileId) || !in.U32(&r.segmentId) ||
        !in.U32(&r.stateOffset) || !in.U64(&r.start) || !in.U64(&r.length) || !in.U64(&r.done) ||
        !in.String(&r.host) || !in.String(&r.path) || !in.String(&r.user) || !in.String(&r.password) ||
        !in.U32(&r.port) || !in.U32(&r.blockSize)) {
      return false;
    }
    // The stored offset must be where the record actually lies, so in-place writes by StoreLocked
    // land on it.
    if (r.stateOffset != at) return false;
    r.status = static_cast<std::int32_t>(status);
    r.protocol = static_cast<Protocol>(protocol);
    records->push_back(std::move(r));
  }
  // Trailing bytes after the last record make the file invalid.
  return in.atEnd();
}

bool SegmentStateFile::Create(const std::string& path, std::vector<SegmentRecord>* records) {
  std::lock_guard<std::mutex> lock(Lock());
  TraceDebug("createlog");
  // StoreLocked searches this vector by address, so it must stay alive and unreallocated while
  // stores happen.
  records_ = records;
  std::string bytes = Encode(*records);
  file_ = platform::PositionalFile::Open(path, platform::PositionalFile::Mode::CreateEmpty);
  // On failure the handle is dropped and every offset is reset to 0. StoreLocked treats offset 0
  // as not persisted and skips those records.
  if (!file_.valid() || !file_.WriteAt(0, bytes.data(), bytes.size())) {
    file_ = platform::PositionalFile();
    for (SegmentRecord& r : *records) r.stateOffset = 0;
    return false;
  }
  // The state file's length marks where the last record's slot ends.
  fileSize_ = bytes.size();
  return true;
}

bool SegmentStateFile::Load(const std::string& path, std::uint64_t fileSize, std::int64_t targetSize,
                            std::vector<SegmentRecord>* records) {
  std::lock_guard<std::mutex> lock(Lock());
  TraceDebug("loadlog");
  auto file = platform::PositionalFile::Open(path, platform::PositionalFile::Mode::OpenExisting);
  if (!file.valid()) return false;
  const std::int64_t size = file.Size();
  // The minimum size covers the length word and the record count.
  if (size < static_cast<std::int64_t>(kHeaderSize)) return false;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (file.ReadAt(0, bytes.data(), bytes.size()) != size) return false;
  std::vector<SegmentRecord> loaded;
  if (!Decode(bytes, &loaded)) return false;
  // The records must tile the file in order and claim only bytes on disk.
  std::uint64_t next = 0;
  for (const SegmentRecord& r : loaded) {
    // Each record must start where the previous one ended, keep done within length, and end within
    // fileSize. For a 1000-byte file, [0,400) and [400,1000) pass, but [0,400) and [500,1000)
    // fail. Because r.start equals next, which never exceeds fileSize, the subtraction cannot
    // wrap.
    if (r.start != next || r.done > r.length || r.length > fileSize - r.start) return false;
    // Bytes a record claims as done must already exist in the target file.
    if (r.done > 0 && static_cast<std::int64_t>(r.start + r.done) > targetSize) return false;
    if (r.protocol != Protocol::Http && r.protocol != Protocol::Https && r.protocol != Protocol::Ftp) return false;
    next = r.start + r.length;
  }
  // The last record must end exactly at fileSize, so a gap at the end fails too.
  if (next != fileSize) return false;
  *records = std::move(loaded);
  records_ = records;
  file_ = std::move(file);
  fileSize_ = bytes.size();
  return true;
}

void SegmentStateFile::StoreLocked(const SegmentRecord& record) {
  // Offset 0 holds the header, so a record there is one that was never persisted and is skipped.
  if (!file_.valid() || record.stateOffset == 0) return;
  std::string bytes = EncodeRecord(record);
  // The record is found by address, so it must be an element of the vector given to Create or
  // Load.
  const auto it = std::find_if(records_->begin(), records_->end(),
                               [&](const SegmentRecord& r) { return &r == &record; });
  // A record's slot ends where the next record starts, or at the file's end for the last record.
  const std::uint64_t end = it + 1 == records_->end() ? fileSize_ : (it + 1)->stateOffset;
  // When the encoded size still fits the slot exactly, as with a changed done count, only this
  // record is overwritten.
  if (record.stateOffset + bytes.size() == end) {
    file_.WriteAt(record.stateOffset, bytes.data(), bytes.size());
    return;
  }
  // A record that changed size (a redirect) moves the ones after it.
  std::string whole = Encode(*records_);
  // Encode rewrites every stateOffset in the vector. The file is then cut to the new length in
  // case it shrank, and fileSize_ changes only when both the write and the cut succeed.
  if (file_.WriteAt(0, whole.data(), whole.size()) && file_.Truncate(whole.size())) fileSize_ = whole.size();
}

void SegmentStateFile::Close() {
  std::lock_guard<std::mutex> lock(Lock());
  // Dropping the handle closes the file, and later stores write nothing.
  file_ = platform::PositionalFile();
}

}  // namespace update
