#pragma once
// Where the user's documents folder is: the product configuration may name it,
// otherwise the registry does.
#include <string>

namespace update {

// [Pop] DocumentPath of `productConfigFile` (UTF-8), else
// ReadDocumentPathFromRegistry(); doubled separators reduced, turned into a
// local folder ending in '/'. A path that is empty or not absolute once local
// (unreadable, a drive that maps to no folder, an unexpanded variable) gives
// the platform's documents folder instead. Logs where the path came from, the
// fallback and the result.
std::string ResolveDocumentsFolder(const std::string& productConfigFile);

// Windows' separator clean-up of a configured path: every "\\" becomes "\"
// and every "//" becomes "/", left to right without overlap.
std::string ReduceDoubledSeparators(std::string path);

}  // namespace update
