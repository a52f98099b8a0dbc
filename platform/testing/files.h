#pragma once
// Test support: files read and written whole by the standard library, not by
// the code under test. Text paths are UTF-8, as the layer carries them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace platform::testing {

// A UTF-8 path for the standard library (on Windows a narrow path would be
// read in the system code page).
inline std::filesystem::path Utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A path the way the layer spells them: UTF-8 with '/' separators.
inline std::string GenericText(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// The whole file, byte for byte ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
inline std::string ReadFile(const std::string& utf8Path) { return ReadFile(Utf8Path(utf8Path)); }
inline std::string ReadFile(const char* utf8Path) { return ReadFile(Utf8Path(utf8Path)); }

// Replaces the file with `bytes`, making the folders on the way; false on failure.
inline bool WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}
inline bool WriteFile(const std::string& utf8Path, std::string_view bytes) {
  return WriteFile(Utf8Path(utf8Path), bytes);
}
inline bool WriteFile(const char* utf8Path, std::string_view bytes) { return WriteFile(Utf8Path(utf8Path), bytes); }

// The names in a folder as UTF-8.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  return names;
}

}  // namespace platform::testing
