#pragma once
// One file of a job: its byte ranges, their worker threads, the restarts and
// the verdict.
#include <atomic>
#include <cstdint>
#include <string>

#include "update/download/job_progress.h"
#include "update/download/segment.h"

namespace update {

struct FileTask {
  std::int32_t status = -1;
  std::uint32_t fileId = 0;
  std::int64_t size = -1;
  std::string name;
  std::string folder;  // ends in "/"
  std::string url;
  Protocol protocol = Protocol::None;
  bool firstUrl = false;

  std::string targetPath() const { return folder + name; }
};

// Files above this size are fetched as five ranges, smaller ones as one.
inline constexpr std::uint64_t kSingleSegmentLimit = 51199;
inline constexpr int kSegmentsPerFile = 5;
inline constexpr std::uint32_t kBlockSize = 204800;

// Process-wide record ids, for trace lines.
std::uint32_t NextFileId();
std::uint32_t NextSegmentId();

// Fetches the file into its target, resuming from the state file when it
// describes this download. True when every byte was written.
bool DownloadFile(FileTask& file, const std::atomic<int>& stop, JobProgress& progress);

}  // namespace update
