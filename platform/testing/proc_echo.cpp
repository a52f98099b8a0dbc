// Test helper: records how it was started. Writes its arguments (argv[0]
// included), each followed by a NUL byte, to "proc_echo.out" in its working
// folder, then exits with code 0.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

// The narrow argv of Windows is in the system code page; the arguments are
// recorded in UTF-8, as the layer carries them.
std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}
#else
std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }
#endif

int main(int argc, char** argv) {
  std::FILE* out = std::fopen("proc_echo.out.tmp", "wb");
  if (!out) return 1;
  for (const std::string& arg : Arguments(argc, argv)) {
    std::fwrite(arg.data(), 1, arg.size(), out);
    std::fputc('\0', out);
  }
  if (std::fclose(out) != 0) return 1;
  // Appears whole or not at all, so a test that polls for it never reads half.
  return std::rename("proc_echo.out.tmp", "proc_echo.out") == 0 ? 0 : 1;
}
