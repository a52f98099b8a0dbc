#pragma once
// The .reg text format of one hive file, as regedit exports it: read into
// keys and values and written back. Pure code: no file, lock or system call,
// so any bytes may be given to it.
//
// A file is read whole. Lines the format does not allow are skipped and
// listed in `errors` (the store then never rewrites the file); what comes out
// of a file without errors is written back with every key and value kept.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"

namespace platform::registry::text {

// Windows value types the format distinguishes.
inline constexpr uint32_t kString = 1;        // REG_SZ
inline constexpr uint32_t kExpandString = 2;  // REG_EXPAND_SZ
inline constexpr uint32_t kBinary = 3;        // REG_BINARY
inline constexpr uint32_t kDword = 4;         // REG_DWORD
inline constexpr uint32_t kMultiString = 7;   // REG_MULTI_SZ

// How a value is written in the file; hex data is kept byte for byte.
enum class Form { Quoted, Dword, Hex };

struct Value {
  std::string name;
  uint32_t type = kString;
  Form form = Form::Quoted;
  uint32_t dword = 0;  // Form::Dword
  std::string data;    // Form::Quoted: the file's text; Form::Hex: raw bytes
};

struct Key {
  std::string path;  // as first written, relative to the hive
  std::vector<Value> values;
};

struct HiveData {
  std::vector<Key> keys;  // file order
  std::unordered_map<std::string, size_t> index;  // folded path -> position in `keys`
  std::vector<std::string> errors;

  Key* Find(std::string_view path);
  // The hive's root, or a key or any key below it.
  bool Exists(std::string_view path);
  // Adds the key and every missing level above it.
  Key& Create(std::string_view path);
  // Removes the key with everything below it.
  void Remove(std::string_view path);
};

Value* FindValue(Key& key, std::string_view name);
// Replaces a value of the same name (keeping its first spelling) or adds it.
void SetValue(Key& key, Value value);
void EraseValue(Key& key, std::string_view name);

// A key path with its leading, trailing and doubled backslashes dropped; ""
// names the hive's root.
std::string NormalizeKeyPath(std::string_view path);

// Reads a hive file: UTF-16LE with its byte-order mark, or UTF-8 with or
// without one. Keys outside `hive` are errors.
HiveData Parse(std::string_view bytes, Hive hive);
// The file in UTF-8, as the store writes it.
std::string Serialize(const HiveData& hive, Hive root);

// The text of a string value kept as hex data: UTF-16LE, up to its first NUL.
std::string Utf16LeToUtf8(std::string_view bytes);
// UTF-8 text as the UTF-16LE bytes of hex data, without a closing NUL.
std::string Utf8ToUtf16Le(std::string_view utf8);

}  // namespace platform::registry::text
