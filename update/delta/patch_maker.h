#pragma once
// Making a delta patch (patch_format.h), for publishing. Matches are found
// with an index of the old file's blocks and a rolling hash over the new
// file, each extended forwards and backwards byte by byte; at every byte the
// offsets of the last two copies are tried too, so a few replaced bytes in an
// otherwise equal stretch cost little more than themselves.
//
// Memory: the maker holds both files, the block index (about 16 bytes per
// block; blocks are 16 bytes, larger for old files above 128 MiB so the index
// stays below about 128 MiB) and the compressed patch.
#include <string>
#include <string_view>

namespace update {

std::string MakePatch(std::string_view oldContent, std::string_view newContent);

// Reads both files whole and writes the patch in place when complete; false
// with the reason otherwise.
bool MakePatchFile(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
                   std::string* error);

}  // namespace update
