// Test helper: records how it was started. Writes its arguments (argv[0]
// included), each followed by a NUL byte, to "proc_echo.out" in its working
// folder, then exits with code 0.
#include <cstdio>

int main(int argc, char** argv) {
  std::FILE* out = std::fopen("proc_echo.out.tmp", "wb");
  if (!out) return 1;
  for (int i = 0; i < argc; ++i) {
    std::fputs(argv[i], out);
    std::fputc('\0', out);
  }
  if (std::fclose(out) != 0) return 1;
  // Appears whole or not at all, so a test that polls for it never reads half.
  return std::rename("proc_echo.out.tmp", "proc_echo.out") == 0 ? 0 : 1;
}
