#pragma once
// Entry points of the usage-statistics library "EVRC.dll", looked up by name.
// Shared by the updater, which loads the library, and the substitute library
// in tools/evrc.

extern "C" {
using EvrcInstance = void*;
using GetEvrcInstanceFn = EvrcInstance(int appNumber, const char* appKey, const char* version);
using EventCountFn = void(EvrcInstance instance, int event);
using DestoryEvrcFn = void(EvrcInstance instance);
}

namespace update {
inline constexpr char kStatisticsLibraryName[] = "EVRC.dll";
}
