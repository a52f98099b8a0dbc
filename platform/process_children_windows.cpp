// The Windows back end of platform/process.h's child processes. The Process
// holds the process handle, so its exit code stays readable after it ends and
// its id cannot be reused meanwhile.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/show_command_windows.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

// How often ReadOutput looks at a pipe that has nothing yet.
constexpr auto kOutputPollInterval = std::chrono::milliseconds(2);

}  // namespace

// Builds everything CreateProcessW needs as wide strings (program, command line, folder,
// environment block). It creates the pipes the child gets and names those ends in an attribute
// list, so no other inheritable handle of ours reaches the child.
class ProcessLauncher {
 public:
  // Returns the new Process, or null with *error set when error is non-null; no child is left
  // running after a null result.
  static std::unique_ptr<Process> Start(const std::string& exePath, const std::string& arguments,
                                        const std::string& workDir, ShowWindow show, const StartOptions& options,
                                        std::string* error) {
    std::wstring application, commandLine, folder;
    // The command line is passed as given, after the program's own name.
    const std::string line = QuoteArgument(exePath) + (arguments.empty() ? "" : " " + arguments);
    std::wstring environment;
    // A checked file starts by the path that leads to it alone.
    const std::string program = options.image ? options.image->OpenedPath() : exePath;
    // An empty program path, any failed conversion, or an override that is not UTF-8 all end the
    // start with the same message.
    if (program.empty() || !windows::Utf8ToWide(program, &application) || !windows::Utf8ToWide(line, &commandLine) ||
        !windows::Utf8ToWide(workDir, &folder) || !EnvironmentWith(options.environment, &environment)) {
      if (error) *error = "cannot start " + exePath + ": a name or argument is not valid UTF-8";
      return nullptr;
    }
    // Checked here so the caller gets a clear message naming the folder instead of the system's
    // error from CreateProcessW.
    if (!workDir.empty() && !DirectoryExists(workDir)) {
      if (error) *error = "work folder not found: " + workDir;
      return nullptr;
    }
    // The child's ends are the only handles it inherits.
    UniqueFd inputRead, inputWrite, outputRead, outputWrite, errorWrite;
    // The child gets three ends: the read end of its input, the write end of its output, and for
    // standard error either a second inheritable copy of that write end or a copy of our own
    // standard error. Any failure reports the last system error.
    if (options.pipeStandardStreams &&
        (!MakePipe(&inputRead, &inputWrite, true) || !MakePipe(&outputRead, &outputWrite, false) ||
         !(options.errorsToOutput ? Duplicate(outputWrite, &errorWrite)
                                  : DuplicateStandard(STD_ERROR_HANDLE, &errorWrite)))) {
      if (error) *error = "cannot start " + exePath + ": " + windows::ErrorText(GetLastError());
      return nullptr;
    }
    // cb is the size of the extended structure; the system reads lpAttributeList only together
    // with EXTENDED_STARTUPINFO_PRESENT.
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    // The show command is applied on every start, whether or not pipes are used.
    startup.StartupInfo.wShowWindow = ShowCommandOf(show);
    std::vector<HANDLE> inherited;
    if (options.pipeStandardStreams) {
      startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdInput = windows::ToHandle(inputRead.get());
      startup.StartupInfo.hStdOutput = windows::ToHandle(outputWrite.get());
      startup.StartupInfo.hStdError = windows::ToHandle(errorWrite.get());
      // Only non-empty ends are listed; errorWrite stays empty when we have no standard error.
      for (const UniqueFd* end : {&inputRead, &outputWrite, &errorWrite})
        if (*end) inherited.push_back(windows::ToHandle(end->get()));
    }
    // Must outlive CreateProcessW. The list points into `inherited`, which is declared before it
    // and so is destroyed after it.
    AttributeList attributes(inherited);
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION info{};
    // The extended flag is set only when the list was built. CREATE_UNICODE_ENVIRONMENT matches
    // the wide block from EnvironmentWith.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (attributes.get() ? EXTENDED_STARTUPINFO_PRESENT : 0);
    // CreateProcessW may write into its command line, so it gets the writable data() of a local
    // string. Inheritance is switched on only when there are ends to pass.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, !inherited.empty(), flags,
                        environment.data(), workDir.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                        &info)) {
      if (error) *error = "cannot start " + exePath + ": " + windows::ErrorText(GetLastError());
      return nullptr;
    }
    // Only the process handle is kept; the thread handle is not needed.
    CloseHandle(info.hThread);
    // The process handle lives on in pidfd_, which Wait, ExitCode and Terminate all use.
    std::unique_ptr<Process> process(
        new Process(static_cast<int>(info.dwProcessId), UniqueFd(windows::FromHandle(info.hProcess))));
    // The child's ends close here, so its exit ends our reads.
    process->input_ = std::move(inputWrite);
    process->output_ = std::move(outputRead);
    return process;
  }

 private:
  // Only the handles named here are inherited, not every inheritable one.
  class AttributeList {
   public:
    // list_ stays null, which callers read as no list, when there are no handles or when either
    // setup call fails. A half-built list is deleted before returning.
    explicit AttributeList(std::vector<HANDLE>& handles) {
      if (handles.empty()) return;
      SIZE_T size = 0;
      // This first call only reports the buffer size for one attribute, so its failure is
      // expected.
      InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
      storage_.resize(size);
      auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
      if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
      // The system keeps the pointer to handles.data() rather than a copy, so the vector must stay
      // unchanged while the list is in use.
      if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        return;
      }
      list_ = list;
    }
    ~AttributeList() {
      // Only a fully built list is deleted; storage_ frees the memory.
      if (list_) DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

   private:
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  };

  // A pipe whose child end (the read end for its input) is inheritable.
  static bool MakePipe(UniqueFd* read, UniqueFd* write, bool childReads) {
    // Both ends start non-inheritable. Only the child's end is switched on below, so our own end
    // never reaches the child.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &security, 0)) return false;
    read->reset(windows::FromHandle(r));
    write->reset(windows::FromHandle(w));
    // With childReads true (the input pipe), r becomes inheritable; for the output pipe, w does.
    // Both ends are stored first, so they close even when this call fails.
    return SetHandleInformation(childReads ? r : w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
  }

  // The copy is inheritable (TRUE), has the same access, and is owned by copy.
  static bool Duplicate(HANDLE handle, UniqueFd* copy) {
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
      return false;
    copy->reset(windows::FromHandle(duplicate));
    return true;
  }
  static bool Duplicate(const UniqueFd& fd, UniqueFd* copy) { return Duplicate(windows::ToHandle(fd.get()), copy); }

  // Our standard error for the child; none (and no failure) when we have none.
  static bool DuplicateStandard(DWORD which, UniqueFd* copy) {
    const HANDLE handle = GetStdHandle(which);
    // Returns true with copy left empty, so having no standard error is not a failure.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    return Duplicate(handle, copy);
  }

  // Ours, with `overrides` ("NAME=value") replacing or extending it; names
  // ignore case, as the system's do. False when an override is not UTF-8.
  static bool EnvironmentWith(const std::vector<std::string>& overrides, std::wstring* block) {
    std::vector<std::wstring> wideOverrides;
    for (const std::string& entry : overrides) {
      // Overrides are converted once, before the scan of our own block.
      if (entry.find('=') == std::string::npos) continue;  // not an entry: replaces nothing
      std::wstring wide;
      if (!windows::Utf8ToWide(entry, &wide)) return false;
      wideOverrides.push_back(std::move(wide));
    }
    // The name is compared including its '=', so "PATH=" does not match "PATHEXT=". Case is
    // ignored, so "path=x" replaces an inherited "Path" entry.
    auto sameName = [](std::wstring_view entry, std::wstring_view over) {
      const size_t n = over.find(L'=') + 1;
      return entry.size() >= n && CompareStringOrdinal(entry.data(), static_cast<int>(n), over.data(),
                                                       static_cast<int>(n), TRUE) == CSTR_EQUAL;
    };
    block->clear();
    if (wchar_t* ours = GetEnvironmentStringsW()) {
      // The system block is a run of NUL-terminated entries ending in an empty one, which stops
      // the loop.
      for (const wchar_t* e = ours; *e; e += wcslen(e) + 1) {
        const std::wstring_view entry(e);
        if (std::none_of(wideOverrides.begin(), wideOverrides.end(),
                         [&](const std::wstring& over) { return sameName(entry, over); }))
          block->append(entry).push_back(L'\0');
      }
      FreeEnvironmentStringsW(ours);
    }
    // Overrides come after all kept entries, in the order given.
    for (const std::wstring& over : wideOverrides) block->append(over).push_back(L'\0');
    // The second NUL ends the block as CreateProcessW expects.
    block->push_back(L'\0');
    return true;
  }
};

Process::Process(int pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

Process::~Process() = default;

bool Process::Wait(uint32_t timeoutMs) {
  // True only when the handle is signalled; a timeout or a failed wait both give false.
  return WaitForSingleObject(windows::ToHandle(pidfd_.get()), timeoutMs == kInfinite ? INFINITE : timeoutMs) ==
         WAIT_OBJECT_0;
}

uint32_t Process::ExitCode() {
  DWORD code = kStillActive;
  // While the child runs, the system reports the still-active code. A failed query gives all ones.
  if (!GetExitCodeProcess(windows::ToHandle(pidfd_.get()), &code)) return 0xFFFFFFFFu;
  return code;
}

bool Process::Terminate(uint32_t exitCode) {
  // The lock serialises Terminate calls on this handle. The zero-time wait makes the call return
  // false for a child that has already ended, without trying to end it.
  std::lock_guard<std::mutex> lock(mutex_);
  const HANDLE handle = windows::ToHandle(pidfd_.get());
  if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return false;
  return TerminateProcess(handle, exitCode) != 0;
}

std::unique_ptr<Process> StartProcess(const std::string& exePath, const std::string& arguments,
                                      const std::string& workDir, ShowWindow show, std::string* error) {
  return ProcessLauncher::Start(exePath, arguments, workDir, show, StartOptions{}, error);
}

std::unique_ptr<Process> StartProcess(const std::string& exePath, const std::string& arguments,
                                      const std::string& workDir, ShowWindow show, const StartOptions& options,
                                      std::string* error) {
  return ProcessLauncher::Start(exePath, arguments, workDir, show, options, error);
}

bool Process::WriteInput(std::string_view bytes) {
  if (!input_) return false;
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a DWORD count, so large inputs go out in chunks of at most kMaxCallBytes. A
    // write of zero bytes counts as failure, so the loop cannot spin.
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), windows::kMaxCallBytes));
    if (!WriteFile(windows::ToHandle(input_.get()), bytes.data(), chunk, &written, nullptr) || written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

void Process::CloseInput() { input_.reset(); }

int Process::ReadOutput(char* buffer, size_t size, uint32_t timeoutMs) {
  if (!output_) return 0;
  // Anonymous pipes cannot be waited on: look until something is there.
  const HANDLE pipe = windows::ToHandle(output_.get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    DWORD available = 0;
    // When the peek fails, this returns 0, which callers read as the end of output.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;  // its end closed
    if (available > 0) {
      DWORD read = 0;
      // Never asks for more than is waiting, so ReadFile does not block: with size 4096 and 10
      // bytes available, 10 are read.
      const DWORD want = static_cast<DWORD>(std::min<size_t>({size, available, windows::kMaxCallBytes}));
      if (!ReadFile(pipe, buffer, want, &read, nullptr)) return 0;
      return static_cast<int>(read);
    }
    // The deadline is checked after a peek, so a timeout of 0 still looks once. Otherwise it looks
    // every 2 ms until the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return kNoOutputYet;
    std::this_thread::sleep_for(kOutputPollInterval);
  }
}

bool TerminateProcessById(int pid, uint32_t exitCode) {
  if (pid <= 0) return false;
  // Opened with terminate access only; the code given becomes the process's exit code.
  UniqueFd process(windows::FromHandle(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))));
  return process && TerminateProcess(windows::ToHandle(process.get()), exitCode) != 0;
}

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

// Flushes the C++ and C streams first, because ending the process this way skips the normal
// shutdown that would flush them.
void ExitProcessNow(uint32_t code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Ends the process at once, without running atexit handlers.
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);  // not reached
}

}  // namespace platform
