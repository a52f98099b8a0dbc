#pragma once
// Packs a folder into a ZIP archive (deflated entries, stored when deflating
// does not help). Entry names are relative, '/'-separated, in sorted order so
// that the same folder always gives the same bytes apart from time stamps.
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

namespace update_server {

// False with `error` set when the folder cannot be read, holds no file, is too
// large for a plain ZIP (4 GiB per file or archive, 65535 entries), or the
// archive cannot be written.
bool ZipFolder(const std::string& folder, const std::string& zipPath, std::string* error);

// Writes an archive entry by entry, each deflated unless storing is smaller,
// marked as made on Unix with its permission bits so programs stay runnable.
class ZipWriter {
 public:
  explicit ZipWriter(const std::string& zipPath);
  // False with `error` set when the archive cannot be written or would exceed
  // a plain ZIP; the archive is then of no use.
  bool Add(const std::string& name, const std::string& data, uint32_t permissions, std::time_t modified,
           std::string* error);
  bool Finish(std::string* error);

 private:
  std::string path_;
  std::ofstream out_;
  std::string central_;
  uint64_t offset_ = 0;
  size_t entries_ = 0;
};

}  // namespace update_server
