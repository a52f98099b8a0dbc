// Loaded by the dynamic-library tests under the name "probe.dll".
extern "C" int probe_answer() { return 42; }
