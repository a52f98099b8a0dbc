// libFuzzer target for the registry's .reg text format: any bytes a hive file
// may hold. A file read without errors must be written back so that it reads
// the same again, since the store rewrites such files on every change.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/text/utf8.h"
#include "platform/registry_text.h"

namespace text = platform::registry::text;
using platform::registry::Hive;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Every key is found under its own path, at its own place.
void CheckIndex(text::HiveData& hive) {
  Require(hive.index.size() == hive.keys.size());
  for (text::Key& key : hive.keys) Require(hive.Find(key.path) == &key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  // A buffer of exactly the input's size, so a read past it is seen.
  std::unique_ptr<char[]> buffer(new char[size]);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  const std::string_view bytes(buffer.get(), size);

  for (Hive root : {Hive::LocalMachine, Hive::CurrentUser}) {
    text::HiveData hive = text::Parse(bytes, root);
    CheckIndex(hive);
    if (!hive.errors.empty()) continue;
    const std::string written = text::Serialize(hive, root);
    text::HiveData again = text::Parse(written, root);
    Require(again.errors.empty());
    CheckIndex(again);
    Require(text::Serialize(again, root) == written);
  }

  // String values kept as UTF-16 bytes: always valid UTF-8 when read, and
  // valid text survives the way back.
  const std::string utf8 = text::Utf16LeToUtf8(bytes);
  Require(str::IsValidUtf8(utf8));
  Require(text::Utf16LeToUtf8(text::Utf8ToUtf16Le(utf8) + std::string(2, '\0')) == utf8);
  if (str::IsValidUtf8(bytes) && bytes.find('\0') == std::string_view::npos) {
    Require(text::Utf16LeToUtf8(text::Utf8ToUtf16Le(bytes)) == bytes);
  }
  return 0;
}
