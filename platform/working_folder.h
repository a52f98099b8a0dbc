#pragma once
// The process's working folder, and paths given relative to it made whole,
// for tools that take folder names on their command line.
#include <string>

namespace platform {

// Absolute, '/'-separated, without a separator at the end (except a root such
// as "/" or "C:/"); "" when the system cannot tell.
std::string WorkingFolder();

// `path` as an absolute path: relative ones are taken from the working
// folder, "." and ".." steps are resolved by the text and separators are '/'.
// A separator at the end is kept. "" when the working folder is unknown.
std::string AbsolutePath(const std::string& path);

}  // namespace platform
