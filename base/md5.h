#pragma once
// MD5 (RFC 1321) as 32 lower-case hexadecimal digits, for buffers and files.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/digest.h"

// Update(data, size), then HexDigest(); a finished digest ignores Update.
using Md5 = platform::Md5;

std::string Md5Hex(std::string_view bytes);

// Reads the file in blocks of blockSize bytes. False, with *hex untouched,
// when the file cannot be opened or a read fails.
bool Md5FileHex(const std::string& path, std::string* hex, size_t blockSize = 1 << 16);
