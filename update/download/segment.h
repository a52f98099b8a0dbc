#pragma once
// One byte range of a file and what its worker needs to fetch it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class PositionalFile;
}

namespace update {

class SegmentStateFile;

// Stored in the segment state file. A range of an https download stays
// Https, also when resumed: it is never fetched over plain http.
enum class Protocol : std::uint32_t { None = 0, Http = 1, Ftp = 2, Https = 3 };

// The persisted part: exactly what one record of the segment state file holds.
struct SegmentRecord {
  std::int32_t status = -1;  // -1 unfinished, 0 complete
  Protocol protocol = Protocol::None;
  std::uint32_t fileId = 0;
  std::uint32_t segmentId = 0;
  std::uint32_t stateOffset = 0;  // position of the record in the state file; 0 = not persisted
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t done = 0;  // bytes of [start, start+length) already written
  std::string host;
  std::string path;
  std::string user;
  std::string password;
  std::uint32_t port = 0;
  std::uint32_t blockSize = 0;

  std::uint64_t remaining() const { return done < length ? length - done : 0; }
};

// Set by a worker when the server answered a range with the whole file, so
// that the job fetches that file as one range.
struct FileFlags {
  std::atomic<bool> rangesIgnored{false};
  // An answer was about a file of another size: asking again cannot help.
  std::atomic<bool> otherSize{false};
  // The https server was refused (its certificate, or a redirect to http):
  // asking again cannot help either.
  std::atomic<bool> refusedServer{false};
};

// Everything a worker thread touches. The worker is the only writer of its
// record; it changes it through `state` so that the state file never runs
// ahead of the target file.
struct SegmentRun {
  SegmentRecord* segment = nullptr;
  const std::atomic<int>* stop = nullptr;
  platform::PositionalFile* target = nullptr;
  SegmentStateFile* state = nullptr;
  FileFlags* flags = nullptr;
  // The whole file's size, as the job settled it: an answer about a file of
  // another size fails the attempt.
  std::uint64_t fileSize = 0;
  std::function<void(std::int64_t)> progress;  // bytes received (negative: taken back)

  bool stopping() const { return stop->load() != 0; }
};

}  // namespace update
