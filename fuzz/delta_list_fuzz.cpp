// libFuzzer entry for the delta list reader: any bytes either are refused
// with a reason or read into a list that writes back to the same bytes, with
// every path relative and inside its folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/delta/delta_list.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  update::DeltaList list;
  std::string error;
  if (!update::ReadDeltaList(text, &list, &error)) {
    Require(!error.empty());
    return 0;
  }
  for (const update::DeltaListEntry& e : list.entries) {
    Require(!e.path.empty() && e.path.front() != '/');
    for (std::size_t start = 0; start <= e.path.size();) {
      std::size_t end = e.path.find('/', start);
      if (end == std::string::npos) end = e.path.size();
      const std::string_view piece = std::string_view(e.path).substr(start, end - start);
      Require(!piece.empty() && piece != "." && piece != "..");
      start = end + 1;
    }
    Require(e.path.find('\\') == std::string::npos && e.path.find(':') == std::string::npos);
  }
  // The format has one spelling for each list.
  std::string written;
  Require(update::WriteDeltaList(list, &written, &error));
  Require(written == text);
  return 0;
}
