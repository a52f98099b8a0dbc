#pragma once
// Entity decoding of XML text and attribute values.
#include <string>
#include <string_view>

namespace update {

// Appends `text` to `out` with the five predefined entities and numeric
// character references decoded; references become characters of the system
// code page. Any '&' that starts nothing decodable is kept as it is.
void AppendXmlDecoded(std::string_view text, std::string* out);

}  // namespace update
