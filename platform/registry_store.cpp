#include "platform/registry_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include "common/text/ascii.h"
#include "common/text/utf8.h"
#include "platform/debug_trace.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/machine_root.h"

namespace platform::registry::store {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::string_view kRedirectedBranch = "software";
constexpr std::string_view kWow64Node = "Wow6432Node";

// Windows value types the store distinguishes.
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

// ---- text helpers -------------------------------------------------------

// UTF-16LE bytes to UTF-8, stopping at the first NUL when asked. Unpaired
// surrogates become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool stopAtNul) {
  std::string out;
  size_t n = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8;
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u == 0 && stopAtNul) break;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      str::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      str::AppendUtf8(out, 0xFFFD);
    } else {
      str::AppendUtf8(out, u);
    }
  }
  return out;
}

// UTF-8 to UTF-16LE bytes; malformed sequences become U+FFFD.
std::string Utf8ToUtf16(std::string_view s) {
  std::string out;
  auto put = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      put(0xFFFD);
      ++i;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// ---- the hive in memory -------------------------------------------------

// How a value is written in the file; hex data is kept byte for byte.
enum class Form { Quoted, Dword, Hex };

struct Value {
  std::string name;
  uint32_t type = REG_SZ;
  Form form = Form::Quoted;
  uint32_t dword = 0;  // Form::Dword
  std::string data;    // Form::Quoted: UTF-8 text; Form::Hex: raw bytes
};

struct Key {
  std::string path;  // as first written, relative to the hive
  std::vector<Value> values;
};

struct HiveData {
  std::vector<Key> keys;  // file order
  std::unordered_map<std::string, size_t> index;  // folded path -> position in `keys`
  std::vector<std::string> errors;

  Key* Find(std::string_view path) {
    auto it = index.find(str::AsciiLower(path));
    return it == index.end() ? nullptr : &keys[it->second];
  }

  bool Exists(std::string_view path) {
    if (path.empty() || Find(path)) return true;
    std::string prefix = str::AsciiLower(path) + "\\";
    return std::any_of(keys.begin(), keys.end(),
                       [&](const Key& k) { return str::AsciiLower(k.path).starts_with(prefix); });
  }

  // Adds the key and every missing level above it.
  Key& Create(std::string_view path) {
    size_t pos = 0;
    for (;;) {
      size_t sep = path.find('\\', pos);
      std::string_view level = path.substr(0, sep);
      if (!Find(level)) {
        index.emplace(str::AsciiLower(level), keys.size());
        keys.push_back(Key{std::string(level), {}});
      }
      if (sep == std::string_view::npos) break;
      pos = sep + 1;
    }
    return *Find(path);
  }

  void Remove(std::string_view path) {
    std::string folded = str::AsciiLower(path);
    std::erase_if(keys, [&](const Key& k) {
      std::string f = str::AsciiLower(k.path);
      return f == folded || f.starts_with(folded + "\\");
    });
    index.clear();
    for (size_t i = 0; i < keys.size(); ++i) index.emplace(str::AsciiLower(keys[i].path), i);
  }
};

Value* FindValue(Key& key, std::string_view name) {
  std::string folded = str::AsciiLower(name);
  for (Value& v : key.values)
    if (str::AsciiLower(v.name) == folded) return &v;
  return nullptr;
}

void SetValue(Key& key, Value value) {
  if (Value* old = FindValue(key, value.name)) {
    value.name = old->name;  // the first spelling stays
    *old = std::move(value);
  } else {
    key.values.push_back(std::move(value));
  }
}

}  // namespace

// "" names the hive's root.
std::string NormalizeKeyPath(std::string_view path) {
  std::string out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t sep = path.find('\\', pos);
    if (sep == std::string_view::npos) sep = path.size();
    if (sep > pos) {
      if (!out.empty()) out += '\\';
      out += path.substr(pos, sep - pos);
    }
    pos = sep + 1;
  }
  return out;
}

namespace {

const char* RootName(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}
const char* ShortRootName(Hive hive) { return hive == Hive::LocalMachine ? "HKLM" : "HKCU"; }

// ---- the .reg text format -----------------------------------------------

// Reads "..." with \\ and \" escapes from the start of `s`; `s` is left after
// the closing quote.
std::optional<std::string> TakeQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return out;
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

std::optional<std::string> ParseHexBytes(std::string_view s) {
  std::string out;
  s = str::Trim(s);
  if (s.empty()) return out;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string_view::npos) comma = s.size();
    std::string_view byte = str::Trim(s.substr(pos, comma - pos));
    if (byte.size() != 2 || !std::isxdigit(static_cast<unsigned char>(byte[0])) ||
        !std::isxdigit(static_cast<unsigned char>(byte[1])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(std::string(byte), nullptr, 16));
    pos = comma + 1;
  }
  return out;
}

// The data part of a value line (after '='); nullopt when malformed.
// `deleted` is set for the "-" that removes a value.
std::optional<Value> ParseData(std::string_view s, bool* deleted) {
  s = str::Trim(s);
  Value v;
  *deleted = false;
  if (s == "-") {
    *deleted = true;
    return v;
  }
  if (!s.empty() && s.front() == '"') {
    auto text = TakeQuoted(s);
    if (!text || !str::Trim(s).empty()) return std::nullopt;
    v.type = REG_SZ;
    v.form = Form::Quoted;
    v.data = std::move(*text);
    return v;
  }
  std::string lower = str::AsciiLower(s.substr(0, std::min<size_t>(s.size(), 12)));
  if (lower.starts_with("dword:")) {
    std::string_view digits = str::Trim(s.substr(6));
    if (digits.empty() || digits.size() > 8 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    v.type = REG_DWORD;
    v.form = Form::Dword;
    v.dword = static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    return v;
  }
  if (lower.starts_with("hex:") || lower.starts_with("hex(")) {
    size_t colon = s.find(':');
    if (lower.starts_with("hex(")) {
      size_t close = s.find(')');
      if (close == std::string_view::npos || close + 1 != colon || close <= 4) return std::nullopt;
      std::string_view num = s.substr(4, close - 4);
      if (!std::all_of(num.begin(), num.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
      v.type = static_cast<uint32_t>(std::stoul(std::string(num), nullptr, 16));
    } else {
      v.type = 3;  // REG_BINARY
    }
    v.form = Form::Hex;
    auto bytes = ParseHexBytes(s.substr(colon + 1));
    if (!bytes) return std::nullopt;
    v.data = std::move(*bytes);
    return v;
  }
  return std::nullopt;
}

// The root part of a key line must name this file's hive.
std::optional<std::string> KeyPathOf(std::string_view full, Hive hive) {
  size_t sep = full.find('\\');
  std::string root = str::AsciiLower(full.substr(0, sep));
  if (root != str::AsciiLower(RootName(hive)) && root != str::AsciiLower(ShortRootName(hive))) return std::nullopt;
  return NormalizeKeyPath(sep == std::string_view::npos ? std::string_view() : full.substr(sep + 1));
}

std::string DecodeFile(std::string_view bytes, std::vector<std::string>* errors) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    if (bytes.size() % 2) errors->push_back("odd number of bytes in a UTF-16 file");
    return Utf16ToUtf8(bytes.substr(2), false);
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return std::string(bytes);
}

HiveData Parse(std::string_view bytes, Hive hive) {
  HiveData hd;
  std::string text = DecodeFile(bytes, &hd.errors);
  std::vector<std::string> lines;
  {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      lines.emplace_back(str::Trim(std::string_view(text).substr(pos, nl - pos)));
      pos = nl + 1;
    }
  }
  auto fail = [&](size_t lineNo, const std::string& why) {
    hd.errors.push_back("line " + std::to_string(lineNo + 1) + ": " + why);
  };
  bool header = false;
  Key* current = nullptr;
  bool inForeignKey = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    size_t first = i;
    if (line.empty() || line[0] == ';') continue;
    if (!header) {
      header = line == kHeader || line == kOldHeader;
      if (!header) fail(i, "not a registry file (no header line)");
      if (!header) return hd;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') { fail(i, "unterminated key name"); inForeignKey = true; continue; }
      std::string_view inner = std::string_view(line).substr(1, line.size() - 2);
      bool remove = !inner.empty() && inner.front() == '-';
      if (remove) inner.remove_prefix(1);
      auto path = KeyPathOf(inner, hive);
      current = nullptr;
      inForeignKey = !path;
      if (!path) { fail(i, "key outside " + std::string(RootName(hive))); continue; }
      if (remove) { hd.Remove(*path); inForeignKey = true; continue; }
      current = path->empty() ? nullptr : &hd.Create(*path);
      continue;
    }
    // Hex data may continue over several lines, each ending in '\'.
    while (line.back() == '\\' && line.find("=hex") != std::string::npos && i + 1 < lines.size()) {
      line.pop_back();
      line += lines[++i];
    }
    std::string_view rest = line;
    std::optional<std::string> name;
    if (rest.front() == '@') {
      name = "";
      rest.remove_prefix(1);
    } else {
      name = TakeQuoted(rest);
    }
    rest = str::Trim(rest);
    if (!name || rest.empty() || rest.front() != '=') { fail(first, "not a value line"); continue; }
    bool deleted = false;
    auto value = ParseData(rest.substr(1), &deleted);
    if (!value) { fail(first, "unreadable value data"); continue; }
    if (inForeignKey) continue;
    if (!current) { fail(first, "value before any key"); continue; }
    if (deleted) {
      std::string folded = str::AsciiLower(*name);
      std::erase_if(current->values, [&](const Value& v) { return str::AsciiLower(v.name) == folded; });
      continue;
    }
    value->name = std::move(*name);
    SetValue(*current, std::move(*value));
  }
  return hd;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Serialize(const HiveData& hd, Hive hive) {
  std::string out(kHeader);
  out += "\n\n";
  char buf[16];
  for (const Key& k : hd.keys) {
    out += "[" + std::string(RootName(hive)) + "\\" + k.path + "]\n";
    for (const Value& v : k.values) {
      out += v.name.empty() ? "@" : Quote(v.name);
      out += '=';
      if (v.form == Form::Quoted) {
        out += Quote(v.data);
      } else if (v.form == Form::Dword) {
        std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
        out += buf;
      } else {
        if (v.type == 3) {
          out += "hex:";
        } else {
          std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
          out += buf;
        }
        for (size_t i = 0; i < v.data.size(); ++i) {
          std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", static_cast<unsigned char>(v.data[i]));
          out += buf;
        }
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

// ---- files, views and values the platform keeps ---------------------------

std::string HiveFile(Hive hive) { return RegistryHiveFile(hive == Hive::LocalMachine); }

void Report(Hive hive, const HiveData& hd) {
  for (const std::string& e : hd.errors)
    OutputDebugString("registry: " + HiveFile(hive) + " " + e);
}

// The documents folder is the user's shell folder "Personal": Windows keeps
// it, so a hive that lacks it still answers it.
void AddPlatformValues(Hive hive, HiveData& hd) {
  if (hive != Hive::CurrentUser) return;
  static const char* const kShellFolderKeys[] = {
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
  };
  for (const char* path : kShellFolderKeys) {
    Key& key = hd.Create(path);
    if (!FindValue(key, "Personal")) key.values.push_back(Value{"Personal", REG_SZ, Form::Quoted, 0, DocumentsDir()});
  }
}

HiveData LoadForReading(Hive hive) {
  std::string bytes;
  HiveData hd;
  if (ReadWholeFile(HiveFile(hive), &bytes)) hd = Parse(bytes, hive);
  Report(hive, hd);
  AddPlatformValues(hive, hd);
  return hd;
}

// Read-modify-write of one hive file under the registry folder's lock.
bool Modify(Hive hive, const std::function<bool(HiveData&)>& change) {
  std::string file = HiveFile(hive);
  CreateFolders(file.substr(0, file.find_last_of('/')));
  FolderLock lock(file);
  if (!lock.locked()) return false;
  HiveData hd;
  if (FileExists(file)) {
    std::string bytes;
    if (!ReadWholeFile(file, &bytes)) return false;
    hd = Parse(bytes, hive);
    if (!hd.errors.empty()) {
      Report(hive, hd);
      OutputDebugString("registry: " + file + " left unchanged: it has lines this store cannot keep");
      return false;
    }
  }
  if (!change(hd)) return false;
  return WriteFileAtomically(file, Serialize(hd, hive));
}

bool Machine64Bit() { return IsWow64() || sizeof(void*) == 8; }

// The key path the view sees: HKLM\SOFTWARE in the 32-bit view of a 64-bit
// machine lives under SOFTWARE\Wow6432Node.
std::string Resolve(Hive hive, std::string_view key, View view) {
  std::string path = NormalizeKeyPath(key);
  if (hive != Hive::LocalMachine) return path;
  bool redirect = view == View::Wow64_32 ? Machine64Bit() : view == View::Native && IsWow64();
  if (!redirect) return path;
  size_t sep = path.find('\\');
  std::string first = path.substr(0, sep);
  if (str::AsciiLower(first) != kRedirectedBranch) return path;
  std::string rest = sep == std::string::npos ? "" : path.substr(sep + 1);
  std::string second = rest.substr(0, rest.find('\\'));
  if (str::AsciiLower(second) == str::AsciiLower(kWow64Node)) return path;  // named explicitly
  return first + "\\" + std::string(kWow64Node) + (rest.empty() ? "" : "\\" + rest);
}

}  // namespace

std::optional<std::string> ReadString(Hive hive, std::string_view key, std::string_view name, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return std::nullopt;
  HiveData hd = LoadForReading(hive);
  Key* k = hd.Find(path);
  Value* v = k ? FindValue(*k, name) : nullptr;
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ && v->type != REG_MULTI_SZ))
    return std::nullopt;
  if (v->form == Form::Quoted) return v->data;
  return Utf16ToUtf8(v->data, true);
}

std::optional<uint32_t> ReadDword(Hive hive, std::string_view key, std::string_view name, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return std::nullopt;
  HiveData hd = LoadForReading(hive);
  Key* k = hd.Find(path);
  Value* v = k ? FindValue(*k, name) : nullptr;
  if (!v || v->type != REG_DWORD) return std::nullopt;
  if (v->form == Form::Dword) return v->dword;
  if (v->data.size() != 4) return std::nullopt;
  uint32_t d = 0;
  for (int i = 3; i >= 0; --i) d = (d << 8) | static_cast<unsigned char>(v->data[i]);
  return d;
}

bool WriteString(Hive hive, std::string_view key, std::string_view name, std::string_view value, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return false;
  Value v{std::string(name), REG_SZ, Form::Quoted, 0, std::string(value)};
  // The quoted form cannot hold line breaks or NULs; such text is kept as
  // the value's UTF-16 bytes instead.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    v.form = Form::Hex;
    v.data = Utf8ToUtf16(value) + std::string(2, '\0');
  }
  return Modify(hive, [&](HiveData& hd) {
    Key* k = hd.Find(path);
    if (!k) return false;
    SetValue(*k, std::move(v));
    return true;
  });
}

bool WriteDword(Hive hive, std::string_view key, std::string_view name, uint32_t value, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return false;
  return Modify(hive, [&](HiveData& hd) {
    Key* k = hd.Find(path);
    if (!k) return false;
    SetValue(*k, Value{std::string(name), REG_DWORD, Form::Dword, value, ""});
    return true;
  });
}

bool DeleteValue(Hive hive, std::string_view key, std::string_view name, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return false;
  return Modify(hive, [&](HiveData& hd) {
    Key* k = hd.Find(path);
    if (!k || !FindValue(*k, name)) return false;
    std::string folded = str::AsciiLower(name);
    std::erase_if(k->values, [&](const Value& v) { return str::AsciiLower(v.name) == folded; });
    return true;
  });
}

bool KeyExists(Hive hive, std::string_view key, View view) {
  HiveData hd = LoadForReading(hive);
  return hd.Exists(Resolve(hive, key, view));
}

std::vector<std::string> EnumSubKeys(Hive hive, std::string_view key, View view) {
  std::string path = Resolve(hive, key, view);
  HiveData hd = LoadForReading(hive);
  std::map<std::string, std::string> names;  // folded -> first spelling
  std::string prefix = path.empty() ? "" : str::AsciiLower(path) + "\\";
  for (const Key& k : hd.keys) {
    if (!str::AsciiLower(k.path).starts_with(prefix)) continue;
    std::string child = k.path.substr(prefix.size());
    child = child.substr(0, child.find('\\'));
    names.emplace(str::AsciiLower(child), child);
  }
  std::vector<std::string> out;
  for (auto& [folded, name] : names) out.push_back(name);
  return out;
}

bool CreateKey(Hive hive, std::string_view key, View view) {
  std::string path = Resolve(hive, key, view);
  if (path.empty()) return true;
  return Modify(hive, [&](HiveData& hd) {
    if (!hd.Find(path)) hd.Create(path);
    return true;
  });
}

namespace {

std::mutex g_wow64Lock;
std::optional<bool> g_wow64ForTests;

}  // namespace

bool MachineDescriptionSaysWow64() {
  MachineIni ini = ReadMachineIni("machine.ini");
  auto section = ini.find("SYSTEM");
  if (section == ini.end()) return false;
  auto it = section->second.find("WOW64");
  return it != section->second.end() && (it->second == "1" || str::AsciiLower(it->second) == "true");
}

std::optional<bool> Wow64ForTests() {
  std::lock_guard<std::mutex> g(g_wow64Lock);
  return g_wow64ForTests;
}

}  // namespace platform::registry::store

namespace platform::registry {

void SetWow64ForTests(std::optional<bool> answer) {
  std::lock_guard<std::mutex> g(store::g_wow64Lock);
  store::g_wow64ForTests = answer;
}

}  // namespace platform::registry
