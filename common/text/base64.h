#pragma once
// Standard base64 (RFC 4648, with padding).
#include <optional>
#include <string>
#include <string_view>

namespace str {

std::string Base64Encode(std::string_view bytes);
// Nullopt for anything but well-formed, padded base64 (no spaces).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace str
