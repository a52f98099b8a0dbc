// Marks the entry points of the stand-in libraries: Windows finds them in the
// export table, ELF by visibility.
#pragma once

#ifdef _WIN32
#define LIBRARY_EXPORT __declspec(dllexport)
#else
#define LIBRARY_EXPORT __attribute__((visibility("default")))
#endif
