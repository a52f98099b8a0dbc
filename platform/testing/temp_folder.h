#pragma once
// A fresh folder under the temp folder for one test, removed with all it holds.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/testing/files.h"

namespace platform::testing {

// Creates a folder "<prefix>-<random>" under the temp folder that did not
// exist before (so no other test shares it); its path as the layer spells
// paths, or "" on failure. The prefix is UTF-8, as every path of the layer.
inline std::string CreateTempFolder(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  std::random_device entropy;
  std::mt19937_64 pick((static_cast<uint64_t>(entropy()) << 32) | entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / Utf8Path(prefix + "-" + std::to_string(pick()));
    if (std::filesystem::create_directory(candidate, ec)) return GenericText(candidate);
    if (ec) return "";
  }
  return "";
}

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "lt-test") : text_(CreateTempFolder(prefix)), path_(Utf8Path(text_)) {}
  ~TempFolder() {
    std::error_code ec;
    if (!text_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The same path as the layer spells it.
  const std::string& text() const { return text_; }

  // `name` (a relative UTF-8 path) in this folder, as the layer spells it.
  std::string File(std::string_view name) const { return text_ + "/" + std::string(name); }
  std::string operator/(std::string_view name) const { return File(name); }

  // Writes `bytes` to `name` in this folder; its path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::string file = File(name);
    WriteFile(file, bytes);
    return file;
  }

 private:
  std::string text_;
  std::filesystem::path path_;
};

}  // namespace platform::testing
