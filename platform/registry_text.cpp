/*
 * Reads a .reg text file for one hive into an ordered list of keys with their values, and writes
 * that list back as UTF-8 text. Parse decodes the bytes, splits and trims lines, checks the
 * header, then walks key lines and value lines. Key lines steer `current` through HiveData::Create
 * and Remove, and value lines go through TakeQuoted and ParseData into SetValue or EraseValue.
 * Keys are looked up case-insensitively through the `index` map of folded paths, so any change to
 * `keys` must keep `index` in step. Serialize rebuilds the text from the three value forms.
 */
#include "platform/registry_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/text/ascii.h"
#include "common/text/utf8.h"

namespace platform::registry::text {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
// A type in "hex(<type>):" has at most as many digits as a DWORD.
constexpr size_t kMaxTypeDigits = 8;

// Pairs bytes little-endian, so bytes 41 00 42 00 give u"AB". An odd last byte is dropped. With
// `stopAtNul`, the first zero unit ends the text.
std::u16string Utf16LeUnits(std::string_view bytes, bool stopAtNul) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0 && stopAtNul) break;
    units += unit;
  }
  return units;
}

bool IsHexDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

const char* RootName(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}
const char* ShortRootName(Hive hive) { return hive == Hive::LocalMachine ? "HKLM" : "HKCU"; }

// Reads "..." with \\ and \" escapes from the start of `s`; `s` is left after
// the closing quote.
std::optional<std::string> TakeQuoted(std::string_view& s) {
  // Returns nullopt if there is no opening quote or no closing quote, and then `s` is not
  // advanced.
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

// An empty or all-blank list gives zero bytes. Otherwise each comma-separated item must be exactly
// two hex digits, so "41, 0a" gives two bytes, while "41," fails on its empty last item.
std::optional<std::string> ParseHexBytes(std::string_view s) {
  std::string out;
  s = str::Trim(s);
  if (s.empty()) return out;
  size_t pos = 0;
  // `<=` makes the loop handle the item after the last comma. There, `comma` becomes `s.size()`
  // and `pos` ends one past the end.
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    if (comma == std::string_view::npos) comma = s.size();
    std::string_view byte = str::Trim(s.substr(pos, comma - pos));
    if (byte.size() != 2 || !IsHexDigits(byte)) return std::nullopt;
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
    v.type = kString;
    v.form = Form::Quoted;
    v.data = std::move(*text);
    return v;
  }
  // Only a short prefix is folded, because the keywords are matched case-insensitively but the
  // digits and bytes are read from `s` itself.
  std::string lower = str::AsciiLower(s.substr(0, std::min<size_t>(s.size(), 12)));
  if (lower.starts_with("dword:")) {
    std::string_view digits = str::Trim(s.substr(6));
    // At most eight hex digits, so "dword:0000a0f2" gives 0xa0f2 and a ninth digit is rejected
    // instead of overflowing.
    if (digits.empty() || digits.size() > 8 || !IsHexDigits(digits)) return std::nullopt;
    v.type = kDword;
    v.form = Form::Dword;
    v.dword = static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    return v;
  }
  if (lower.starts_with("hex:") || lower.starts_with("hex(")) {
    size_t colon = s.find(':');
    if (lower.starts_with("hex(")) {
      size_t close = s.find(')');
      // The closing parenthesis must come right before the colon and must enclose at least one
      // character, so "hex(2):41,00" gives type 2 with the bytes 'A' and NUL.
      if (close == std::string_view::npos || close + 1 != colon || close <= 4) return std::nullopt;
      std::string_view num = s.substr(4, close - 4);
      // Longer numbers would overflow the conversion (and name no type).
      if (num.size() > kMaxTypeDigits || !IsHexDigits(num)) return std::nullopt;
      v.type = static_cast<uint32_t>(std::stoul(std::string(num), nullptr, 16));
    } else {
      v.type = kBinary;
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
  // The root is matched case-insensitively against the long or short hive name.
  // "hkcu\Software\\X\" becomes "Software\X", and a bare root gives "", meaning the hive's root.
  size_t sep = full.find('\\');
  std::string root = str::AsciiLower(full.substr(0, sep));
  if (root != str::AsciiLower(RootName(hive)) && root != str::AsciiLower(ShortRootName(hive))) return std::nullopt;
  return NormalizeKeyPath(sep == std::string_view::npos ? std::string_view() : full.substr(sep + 1));
}

std::string DecodeFile(std::string_view bytes, std::vector<std::string>* errors) {
  // A UTF-16LE byte-order mark selects conversion. An odd length is reported, but the text is
  // still decoded without the last byte.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    if (bytes.size() % 2) errors->push_back("odd number of bytes in a UTF-16 file");
    return str::Utf16ToUtf8(Utf16LeUnits(bytes.substr(2), false));
  }
  // A UTF-8 byte-order mark is dropped. Any other bytes are taken as UTF-8 unchanged.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return std::string(bytes);
}

// Escapes backslash and quote so that TakeQuoted reads the text back unchanged, for example a"b
// becomes "a\"b".
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Key* HiveData::Find(std::string_view path) {
  auto it = index.find(str::AsciiLower(path));
  // The returned pointer stays valid only until the next Create or Remove, because both can move
  // elements of `keys`.
  return it == index.end() ? nullptr : &keys[it->second];
}

bool HiveData::Exists(std::string_view path) {
  // An empty path is the hive's root and always exists. A path with no entry of its own also
  // exists when a stored key lies below it, as "a" does for a stored "a\b".
  if (path.empty() || Find(path)) return true;
  std::string prefix = str::AsciiLower(path) + "\\";
  return std::any_of(keys.begin(), keys.end(),
                     [&](const Key& k) { return str::AsciiLower(k.path).starts_with(prefix); });
}

Key& HiveData::Create(std::string_view path) {
  size_t pos = 0;
  // Adds each missing prefix level in order, so "a\b" stores "a" before "a\b". Existing levels
  // keep their first spelling. The path is expected to be normalized already.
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

void HiveData::Remove(std::string_view path) {
  std::string folded = str::AsciiLower(path);
  std::erase_if(keys, [&](const Key& k) {
    std::string f = str::AsciiLower(k.path);
    return f == folded || f.starts_with(folded + "\\");
  });
  // The erase shifts positions, so the whole index is rebuilt from the remaining keys.
  index.clear();
  for (size_t i = 0; i < keys.size(); ++i) index.emplace(str::AsciiLower(keys[i].path), i);
}

Value* FindValue(Key& key, std::string_view name) {
  std::string folded = str::AsciiLower(name);
  for (Value& v : key.values)
    if (str::AsciiLower(v.name) == folded) return &v;
  return nullptr;
}

void SetValue(Key& key, Value value) {
  if (Value* old = FindValue(key, value.name)) {
    // A later line that differs only in case replaces the data but keeps the name as first
    // written.
    value.name = old->name;  // the first spelling stays
    *old = std::move(value);
  } else {
    key.values.push_back(std::move(value));
  }
}

void EraseValue(Key& key, std::string_view name) {
  std::string folded = str::AsciiLower(name);
  std::erase_if(key.values, [&](const Value& v) { return str::AsciiLower(v.name) == folded; });
}

std::string NormalizeKeyPath(std::string_view path) {
  std::string out;
  size_t pos = 0;
  // `<=` lets the segment after the last backslash count. Empty segments are skipped, so "\a\\b\"
  // becomes "a\b".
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

HiveData Parse(std::string_view bytes, Hive hive) {
  HiveData hd;
  std::string text = DecodeFile(bytes, &hd.errors);
  std::vector<std::string> lines;
  {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      // Each line is trimmed, which also removes the carriage return of CRLF line endings.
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
    // The first line that is neither blank nor a comment must be one of the two headers. Otherwise
    // parsing stops with this single error and no keys.
    if (!header) {
      header = line == kHeader || line == kOldHeader;
      if (!header) fail(i, "not a registry file (no header line)");
      if (!header) return hd;
      continue;
    }
    if (line.front() == '[') {
      // An unterminated key line sets `inForeignKey`, so the values that follow are dropped
      // instead of landing in the previous key.
      if (line.back() != ']') { fail(i, "unterminated key name"); inForeignKey = true; continue; }
      std::string_view inner = std::string_view(line).substr(1, line.size() - 2);
      bool remove = !inner.empty() && inner.front() == '-';
      if (remove) inner.remove_prefix(1);
      auto path = KeyPathOf(inner, hive);
      current = nullptr;
      inForeignKey = !path;
      if (!path) { fail(i, "key outside " + std::string(RootName(hive))); continue; }
      // After a removal, the following values are ignored because they have no key. A line that
      // names only the root leaves `current` null, so its values are reported as coming before any
      // key.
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
    // Values under a foreign or removed key are still checked and reported when malformed, but are
    // not stored.
    if (inForeignKey) continue;
    if (!current) { fail(first, "value before any key"); continue; }
    if (deleted) {
      EraseValue(*current, *name);
      continue;
    }
    value->name = std::move(*name);
    SetValue(*current, std::move(*value));
  }
  return hd;
}

std::string Serialize(const HiveData& hd, Hive hive) {
  std::string out(kHeader);
  out += "\n\n";
  char buf[16];
  for (const Key& k : hd.keys) {
    // Every key is written with the long root name. The root itself is never stored as a key, so
    // it never appears.
    out += "[" + std::string(RootName(hive)) + "\\" + k.path + "]\n";
    for (const Value& v : k.values) {
      out += v.name.empty() ? "@" : Quote(v.name);
      out += '=';
      if (v.form == Form::Quoted) {
        out += Quote(v.data);
      } else if (v.form == Form::Dword) {
        // A DWORD is written as eight lowercase hex digits, for example dword:0000a0f2.
        std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
        out += buf;
      } else {
        if (v.type == kBinary) {
          out += "hex:";
        } else {
          // Non-binary hex data names its type in lowercase hex, for example hex(7):.
          std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
          out += buf;
        }
        for (size_t i = 0; i < v.data.size(); ++i) {
          // Bytes are written as two hex digits each, separated by commas, which is the list that
          // ParseHexBytes reads back.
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

std::string Utf16LeToUtf8(std::string_view bytes) { return str::Utf16ToUtf8(Utf16LeUnits(bytes, true)); }

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  for (char16_t unit : str::Utf8ToUtf16(utf8)) {
    // Each UTF-16 unit is written as its low byte followed by its high byte.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

}  // namespace platform::registry::text
