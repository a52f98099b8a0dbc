#pragma once
// Files for the download tests: bytes that show a range written at the wrong
// offset, a private folder to put them in, and what a resume file kept.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "platform/testing/temp_folder.h"
#include "update/download/segment_state_file.h"

namespace update::testing {

namespace fs = std::filesystem;

// Deterministic, position-dependent bytes, so a range written at the wrong
// offset shows.
inline std::string PatternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

using platform::testing::TempFolder;
using platform::testing::WriteFile;

// The bytes that the resume file of `target` counts as written, 0 without one.
inline std::uint64_t DoneInStateFile(const std::string& target) {
  std::vector<SegmentRecord> records;
  const std::string bytes = platform::testing::ReadFile(SegmentStateFile::PathFor(target));
  if (!SegmentStateFile::Decode(bytes, &records)) return 0;
  std::uint64_t done = 0;
  for (const auto& r : records) done += r.done;
  return done;
}

}  // namespace update::testing
