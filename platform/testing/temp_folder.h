#pragma once
// A fresh folder under the temp folder for one test, removed with all it holds.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace platform::testing {

// A path the way the layer spells them: UTF-8 with '/' separators.
inline std::string GenericText(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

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
    const std::string name = prefix + "-" + std::to_string(pick());
    const std::filesystem::path candidate = base / std::u8string(name.begin(), name.end());
    if (std::filesystem::create_directory(candidate, ec)) return GenericText(candidate);
    if (ec) return "";
  }
  return "";
}

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "lt-test")
      : text_(CreateTempFolder(prefix)), path_(std::u8string(text_.begin(), text_.end())) {}
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The same path as the layer spells it.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::filesystem::path path_;
};

// The names in a folder as UTF-8, read by the standard library rather than
// by the code under test.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  return names;
}

}  // namespace platform::testing
