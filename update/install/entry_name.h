#pragma once
// The rule that turns an archive entry's name into a path inside the unpack
// folder, whatever the name holds: drive letters, leading separators, ".."
// steps, either separator.
#include <string>
#include <string_view>

namespace update {

// The '/'-separated relative path for `name`, or empty when nothing is left
// of it (the entry is then refused).
std::string SafeEntryName(std::string_view name);

}  // namespace update
