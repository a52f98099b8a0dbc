/*
 * Fetches one file as byte ranges, each range on its own worker thread running the HTTP or FTP
 * range code, and records each range's progress in a state file so a later call can resume.
 * DownloadFile decides between resuming from a state file that matches this download and starting
 * afresh, then hands the ranges to RunSegments. RunSegments starts the threads, joins them as they
 * end and restarts failed ones in one pass. If a server answered a range with the whole file, the
 * ranges are merged into one and run again. All threads share the target file, the state file and
 * one FileFlags, which is read only after a thread is joined.
 */
#include "update/download/file_batch.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/positional_file.h"
#include "update/base/update_log.h"
#include "update/download/ftp_transfer.h"
#include "update/download/http_segment.h"
#include "update/download/segment_connection.h"
#include "update/download/segment_state_file.h"

namespace update {

namespace {

// Spacing between thread starts, pause before a failed range is restarted, and the longest wait
// for any thread to end before the slots are scanned again.
constexpr int kStartSpacingMs = 100;
constexpr int kRestartPauseMs = 5000;
constexpr int kWaitPassMs = 100;

// Both counters start at 0 and are pre-incremented, so the first id of each is 1.
std::atomic<std::uint32_t> g_fileCounter{0};
std::atomic<std::uint32_t> g_segmentCounter{0};

// Worker threads of one batch. Each slot's thread is joined before the slot
// is reused or the batch ends.
class SegmentThreads {
 public:
  explicit SegmentThreads(std::size_t count) : slots_(count) {}
  ~SegmentThreads() { JoinAll(); }

  // The slot's previous thread must already be joined: assigning to a joinable std::thread
  // terminates the process. RunSegments only reuses a slot after JoinIfEnded returned true.
  void Start(std::size_t slot, SegmentRun* run) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared under the lock before the thread exists, so a waiter never sees the previous run's
      // ended flag for the new thread.
      slots_[slot].ended = false;
    }
    slots_[slot].thread = std::thread([this, slot, run] {
      if (run->segment->protocol == Protocol::Http || run->segment->protocol == Protocol::Https) {
        RunHttpSegment(*run);
      } else if (run->segment->protocol == Protocol::Ftp) {
        RunFtpSegment(*run);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[slot].ended = true;
      }
      changed_.notify_all();
    });
  }

  // Waits at most `ms` for any slot's thread to end.
  void WaitForAnyEnd(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A slot counts only while it is still joinable, so threads that were already joined do not
    // make every later wait return at once.
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] {
      for (const Slot& s : slots_) {
        if (s.thread.joinable() && s.ended) return true;
      }
      return false;
    });
  }

  // Joins the slot's thread when it has ended; true then.
  bool JoinIfEnded(std::size_t slot) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!slots_[slot].thread.joinable() || !slots_[slot].ended) return false;
    }
    // Joined outside the lock: the thread has already set ended, so the join returns promptly and
    // never holds the mutex.
    slots_[slot].thread.join();
    return true;
  }

  void JoinAll() {
    for (Slot& s : slots_) {
      if (s.thread.joinable()) s.thread.join();
    }
  }

 private:
  struct Slot {
    std::thread thread;
    bool ended = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
};

// For FTP the record also gets the login the ranges use, which is the URL's account or the fixed
// segment account.
void FillEndpoint(const FileTask& file, SegmentRecord* r) {
  r->protocol = file.protocol;
  if (file.protocol == Protocol::Http || file.protocol == Protocol::Https) {
    HttpUrl where;
    SplitHttpUrl(file.url, &where);
    r->host = where.host;
    r->port = where.port;
    r->path = where.path;
  } else {
    FtpUrl where;
    SplitFtpUrl(file.url, &where);
    r->host = where.host;
    r->port = where.port;
    r->path = where.path;
    SegmentLogin(where, &r->user, &r->password);
  }
}

SegmentRecord NewSegment(const FileTask& file, std::uint64_t start, std::uint64_t length, std::uint64_t done) {
  SegmentRecord r;
  r.fileId = file.fileId;
  r.segmentId = NextSegmentId();
  r.start = start;
  r.length = length;
  r.done = done;
  r.blockSize = kBlockSize;
  FillEndpoint(file, &r);
  return r;
}

// With 200000 bytes each range is 200000 / 5 = 40000 long, starting at 0, 40000, ... 160000. With
// 200003 bytes the last range, at 160000, takes the remainder and is 40003 long. Files of 51199
// bytes or less get one range.
std::vector<SegmentRecord> Split(const FileTask& file) {
  const auto size = static_cast<std::uint64_t>(file.size);
  std::vector<SegmentRecord> segments;
  if (size > kSingleSegmentLimit) {
    SegmentRecord endpoint;
    FillEndpoint(file, &endpoint);
    TraceDebug("%d, %s, %s, %s, %s, %s, %s, %d", static_cast<int>(size), file.name.c_str(), file.folder.c_str(),
               endpoint.host.c_str(), endpoint.path.c_str(), endpoint.user.c_str(), endpoint.password.c_str(),
               static_cast<int>(endpoint.port));
    const std::uint64_t length = size / kSegmentsPerFile;
    for (int i = 0; i < kSegmentsPerFile - 1; ++i) segments.push_back(NewSegment(file, i * length, length, 0));
    const std::uint64_t last = (kSegmentsPerFile - 1) * length;
    segments.push_back(NewSegment(file, last, size - last, 0));
  } else {
    segments.push_back(NewSegment(file, 0, size, 0));
  }
  return segments;
}

// After a server answered a range with the whole file: one range from 0,
// keeping what is already complete from the start of the file.
std::vector<SegmentRecord> AsOneSegment(const FileTask& file, const std::vector<SegmentRecord>& segments) {
  // Sums done over the ranges in file order up to and including the first incomplete one. For
  // example, with lengths of 40000 and done values of 40000, 40000, 12000 and 5000, the prefix is
  // 92000. Bytes of later ranges are not kept.
  std::uint64_t prefix = 0;
  for (const SegmentRecord& s : segments) {
    prefix += s.done;
    if (s.done != s.length) break;
  }
  return {NewSegment(file, 0, static_cast<std::uint64_t>(file.size), prefix)};
}

enum class BatchEnd { Evaluated, RangesIgnored };

// Runs the segments to their end: one thread each, a failed one restarted
// once after a pause, then every thread joined.
BatchEnd RunSegments(std::vector<SegmentRecord>& segments, SegmentStateFile& state, platform::PositionalFile& target,
                     std::uint64_t fileSize, const std::atomic<int>& stop, JobProgress& progress) {
  // Set by the range threads. It is read here only after the thread that set it has been joined.
  FileFlags flags;
  std::vector<SegmentRun> runs(segments.size());
  SegmentThreads threads(segments.size());
  // If a stop comes during the starts, the remaining runs keep a null segment, and the scan below
  // skips them.
  for (std::size_t i = 0; i < segments.size() && !stop; ++i) {
    runs[i].segment = &segments[i];
    runs[i].stop = &stop;
    runs[i].target = &target;
    runs[i].state = &state;
    runs[i].flags = &flags;
    runs[i].fileSize = fileSize;
    runs[i].progress = [&progress](std::int64_t n) { progress.AddReceived(n); };
    threads.Start(i, &runs[i]);
    SleepUnlessStopped(kStartSpacingMs, &stop);
  }
  std::vector<bool> finished(segments.size(), false);
  std::size_t finishedCount = 0;
  bool restarted = false;
  // The loop ends after the first pass that restarts a range. The restarted threads are then
  // simply waited for by JoinAll, so each range is restarted at most once.
  while (finishedCount < segments.size() && !stop && !restarted) {
    threads.WaitForAnyEnd(kWaitPassMs);
    for (std::size_t i = 0; i < segments.size() && !stop; ++i) {
      if (finished[i] || !runs[i].segment || !threads.JoinIfEnded(i)) continue;
      // A range ends for good when it succeeded, or when a flag shows that retrying cannot help:
      // the server ignored ranges, named another size, or was refused.
      if (segments[i].status == 0 || flags.rangesIgnored || flags.otherSize || flags.refusedServer) {
        finished[i] = true;
        ++finishedCount;
        continue;
      }
      // A stop during the pause ends the scan without a restart, and the outer loop then exits on
      // stop.
      if (!SleepUnlessStopped(kRestartPauseMs, &stop)) break;
      threads.Start(i, &runs[i]);
      restarted = true;
    }
  }
  threads.JoinAll();
  // A stop takes precedence, so a stopped batch is never rerun as one range.
  return flags.rangesIgnored && !stop ? BatchEnd::RangesIgnored : BatchEnd::Evaluated;
}

// The protocol a resumed range goes on with: the file's, except that a range
// a redirect moved to https stays there. False for a range of plain http
// under an https file: its record is of another download, and an https
// download never continues over http.
bool ResumeOver(Protocol fileProtocol, SegmentRecord* record) {
  // For example, a record of Http under an Https file is refused, a record of Https under an Http
  // file keeps Https, and an Ftp file forces Ftp onto every record.
  if (fileProtocol == Protocol::Https && record->protocol != Protocol::Https) return false;
  if (fileProtocol != Protocol::Http || record->protocol != Protocol::Https) record->protocol = fileProtocol;
  return true;
}

bool AllComplete(const std::vector<SegmentRecord>& segments) {
  for (const SegmentRecord& s : segments) {
    if (s.done != s.length) return false;
  }
  return true;
}

}  // namespace

std::uint32_t NextFileId() { return ++g_fileCounter; }
std::uint32_t NextSegmentId() { return ++g_segmentCounter; }

bool DownloadFile(FileTask& file, const std::atomic<int>& stop, JobProgress& progress) {
  const std::string targetPath = file.targetPath();
  const std::string statePath = SegmentStateFile::PathFor(targetPath);
  std::vector<SegmentRecord> segments;
  SegmentStateFile state;
  int error = 0;
  platform::PositionalFile target;
  if (platform::FileExists(statePath)) {
    target = platform::PositionalFile::Open(targetPath, platform::PositionalFile::Mode::OpenAlways, &error);
    bool loaded =
        target.valid() && state.Load(statePath, static_cast<std::uint64_t>(file.size), target.Size(), &segments);
    // Because of the short-circuit, ResumeOver is not applied once loading has failed.
    for (SegmentRecord& s : segments) loaded = loaded && ResumeOver(file.protocol, &s);
    if (target.valid() && !loaded) {
      // A state file that does not describe this download: start afresh.
      state.Close();
      platform::DeleteFile(statePath);
      target = platform::PositionalFile();
    }
  }
  // Taken from the state object itself, so it is true only when Load succeeded. In every other
  // case the target is created empty below.
  const bool resumed = state.persisted();
  if (!resumed) target = platform::PositionalFile::Open(targetPath, platform::PositionalFile::Mode::CreateEmpty, &error);
  if (!target.valid()) {
    TraceDebug("CreateFile error: %d\n", error);
    return false;
  }
  TraceDebug("%s", targetPath.c_str());

  if (resumed) {
    for (SegmentRecord& s : segments) {
      // The block size is reset on resume rather than taken from the record.
      s.blockSize = kBlockSize;
      // Bytes already on disk are counted at once, so progress starts where the last run stopped.
      progress.AddReceived(static_cast<std::int64_t>(s.done));
    }
  } else {
    segments = Split(file);
    state.Create(statePath, &segments);
  }
  const auto fileSize = static_cast<std::uint64_t>(file.size);
  if (RunSegments(segments, state, target, fileSize, stop, progress) == BatchEnd::RangesIgnored) {
    std::vector<SegmentRecord> one = AsOneSegment(file, segments);
    // Only what the single range keeps stays counted.
    std::int64_t dropped = 0;
    for (const SegmentRecord& s : segments) dropped += static_cast<std::int64_t>(s.done);
    // For example, 97000 bytes were counted across the ranges and 92000 are kept, so progress
    // moves by -5000.
    progress.AddReceived(static_cast<std::int64_t>(one.front().done) - dropped);
    state.Close();
    segments = std::move(one);
    state.Create(statePath, &segments);
    // The result of this second run is not used. Completeness is judged from the records alone.
    RunSegments(segments, state, target, fileSize, stop, progress);
  }
  const bool complete = AllComplete(segments);
  state.Close();
  // An incomplete download keeps its state file, so the next call can resume from it.
  if (complete) {
    platform::DeleteFile(statePath);
    file.status = 0;
  }
  return complete;
}

}  // namespace update
