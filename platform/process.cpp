#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "common/text/ascii.h"
#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/machine_root.h"

extern char** environ;

namespace platform {
namespace {

// How long EndProcessesByImageName waits for the processes it killed to be gone.
constexpr int kEndWaitMs = 5000;
// Poll interval when the kernel gives no pidfd to wait on.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Direct system calls: this C library's <sys/pidfd.h> lacks C++ linkage.
UniqueFd OpenPidfd(int pid) { return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }
int SignalPidfd(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Live Process objects by pid, so that ending one of our children by id keeps
// the exit code the caller asked for.
std::mutex g_registryMutex;
std::map<int, Process*>& Registry() {
  static std::map<int, Process*> registry;
  return registry;
}

// Collects the children nobody waits for any more, so none stays a zombie:
// one thread for all of them, started with the first and stopped (joined)
// when the process exits. Never destroyed: a Process may be dropped while
// static objects go away.
class Reaper {
 public:
  static Reaper& Get() {
    static auto* reaper = new Reaper;
    return *reaper;
  }

  void Add(int pid, UniqueFd pidfd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;  // the process is ending; the system collects the rest
      if (!thread_.joinable() && !Start()) return;
      children_.push_back({pid, std::move(pidfd)});
    }
    Wake();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    if (!thread_.joinable()) return;
    Wake();
    thread_.join();
  }

 private:
  struct Child {
    int pid;
    UniqueFd pidfd;  // empty when the kernel gave none: polled instead
  };
  struct StopAtExit {
    ~StopAtExit() { Reaper::Get().Stop(); }
  };

  // Called with the lock held.
  bool Start() {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) return false;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;  // no thread to spare: the child stays a zombie until we exit
    }
    static StopAtExit stopAtExit;
    return true;
  }

  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

  void Run() {
    std::vector<pollfd> fds;
    for (;;) {
      bool polling = false;
      fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        std::erase_if(children_, [](const Child& c) {
          int status = 0;
          pid_t r;
          do {
            r = waitpid(c.pid, &status, WNOHANG);
          } while (r < 0 && errno == EINTR);
          return r != 0;  // collected, or no longer ours to collect
        });
        for (const Child& c : children_) {
          if (c.pidfd) fds.push_back({c.pidfd.get(), POLLIN, 0});
          else polling = true;
        }
      }
      poll(fds.data(), fds.size(), polling ? static_cast<int>(kPollInterval.count()) : -1);
      std::uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
    }
  }

  std::mutex mutex_;
  std::vector<Child> children_;
  UniqueFd wake_;
  bool stopped_ = false;
  std::thread thread_;
};

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable of a process, or "" when it cannot be read (another user's
// process, a kernel thread, a process that just ended).
std::string ReadExePath(int pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // A replaced executable is reported with this suffix; the program is still
  // the one installed under the old path, which is what callers match on.
  static const std::string kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() &&
      buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    struct stat st;
    if (lstat(buf.c_str(), &st) != 0) buf.resize(buf.size() - kDeleted.size());
  }
  return buf;
}

// The machine root a process was started with ("" for the real machine), or
// nullopt when its environment cannot be read.
std::optional<std::string> ReadMachineRootOf(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string environment;
  if (!ReadWholeFile(dir + "/environ", &environment)) return std::nullopt;
  static const std::string kVariable = "LUMITRACK_SYSROOT=";
  for (size_t start = 0; start < environment.size();) {
    size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    if (environment.compare(start, kVariable.size(), kVariable) == 0) {
      std::string value = environment.substr(start + kVariable.size(), end - start - kVariable.size());
      std::error_code ec;
      std::string cwd = std::filesystem::read_symlink(dir + "/cwd", ec).string();
      return MachineRootOf(value, cwd);
    }
    start = end + 1;
  }
  return std::string();
}

bool ParentFolderExists(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() || DirectoryExists(parent.string());
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

class ProcessLauncher {
 public:
  static int Start(const std::string& exePath, const std::string& arguments, const std::string& workDir,
                   std::unique_ptr<Process>* out) {
    return Start(exePath, arguments, workDir, StartOptions{}, out);
  }

  // errno-style result: 0 with *out set, or the reason the start failed.
  static int Start(const std::string& exePath, const std::string& arguments, const std::string& workDir,
                   const StartOptions& options, std::unique_ptr<Process>* out) {
    if (exePath.empty()) return ENOENT;
    if (!workDir.empty() && !DirectoryExists(workDir)) return ENOTDIR;

    // The work folder is entered before exec, so a relative program path
    // must be made absolute against ours first.
    std::error_code ec;
    std::string program = std::filesystem::absolute(exePath, ec).string();
    if (ec) return ENOENT;
    if (options.image) {
      program = options.image->OpenedPath();
      if (program.empty()) return EBADF;
    }

    std::vector<std::string> args = SplitCommandLine(arguments);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exePath.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment = EnvironmentWith(options.environment);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Our ends stay close-on-exec; dup2 gives the child its ends without it.
    UniqueFd inputRead, inputWrite, outputRead, outputWrite;
    if (options.pipeStandardStreams) {
      int inputFds[2], outputFds[2];
      if (::pipe2(inputFds, O_CLOEXEC) != 0) return errno;
      inputRead.reset(inputFds[0]);
      inputWrite.reset(inputFds[1]);
      if (::pipe2(outputFds, O_CLOEXEC) != 0) return errno;
      outputRead.reset(outputFds[0]);
      outputWrite.reset(outputFds[1]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    if (options.pipeStandardStreams) {
      posix_spawn_file_actions_adddup2(&actions, inputRead.get(), 0);
      posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), 1);
      if (options.errorsToOutput) posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), 2);
    }
    // Windows handles are not inherited unless asked for; our descriptors
    // (listening sockets, lock files) must not leak into the suite's programs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // glibc reports a failed chdir or exec in the child as the result here.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;

    out->reset(new Process(pid, OpenPidfd(pid)));
    // The child's ends close here, so its exit ends our reads.
    (*out)->input_ = std::move(inputWrite);
    (*out)->output_ = std::move(outputRead);
    return 0;
  }

 private:
  // Ours, with `overrides` ("NAME=value") replacing or extending it.
  static std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> valid;
    std::copy_if(overrides.begin(), overrides.end(), std::back_inserter(valid),
                 [](const std::string& over) { return over.find('=') != std::string::npos; });
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      // An override without '=' is no entry: it would otherwise match every name.
      const bool replaced = std::any_of(valid.begin(), valid.end(), [&](const std::string& over) {
        const std::string_view name(over.data(), over.find('=') + 1);
        return entry.substr(0, name.size()) == name;
      });
      if (!replaced) entries.emplace_back(entry);
    }
    entries.insert(entries.end(), valid.begin(), valid.end());
    return entries;
  }
};

Process::Process(int pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  Registry()[pid_] = this;
}

Process::~Process() {
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Registry().erase(pid_);
  }
  if (!Reap()) Reaper::Get().Add(pid_, std::move(pidfd_));
}

bool Process::Reap() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  ended_ = true;
  if (r < 0) {
    // Collected by someone else (SIGCHLD ignored by the host program): the status is lost.
    exitCode_ = 0xFFFFFFFFu;
  } else if (WIFEXITED(status)) {
    exitCode_ = static_cast<uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    exitCode_ = terminateRequested_ && sig == SIGKILL ? terminateCode_
                                                      : static_cast<uint32_t>(128 + sig);
  }
  return true;
}

bool Process::Wait(uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const bool infinite = timeoutMs == kInfinite;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Reap()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!infinite && left.count() <= 0) return false;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      int slice = infinite ? -1 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
      poll(&p, 1, slice);  // EINTR or a slice used up: the loop decides
    } else {
      std::this_thread::sleep_for(infinite ? kPollInterval : std::min<Clock::duration>(left, kPollInterval));
    }
  }
  return true;
}

uint32_t Process::ExitCode() {
  Reap();
  std::lock_guard<std::mutex> lock(mutex_);
  return exitCode_;
}

bool Process::Terminate(uint32_t exitCode) {
  if (Reap()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return false;
  terminateRequested_ = true;
  terminateCode_ = exitCode;
  // Not yet collected, so the pid cannot have been reused.
  return kill(pid_, SIGKILL) == 0;
}

std::unique_ptr<Process> StartProcess(const std::string& exePath, const std::string& arguments,
                                      const std::string& workDir, ShowWindow show, std::string* error) {
  return StartProcess(exePath, arguments, workDir, show, StartOptions{}, error);
}

std::unique_ptr<Process> StartProcess(const std::string& exePath, const std::string& arguments,
                                      const std::string& workDir, ShowWindow /*show*/, const StartOptions& options,
                                      std::string* error) {
  std::unique_ptr<Process> process;
  int rc = ProcessLauncher::Start(exePath, arguments, workDir, options, &process);
  if (rc != 0) {
    if (error) {
      *error = rc == ENOTDIR && !workDir.empty() && !DirectoryExists(workDir)
                   ? "work folder not found: " + workDir
                   : "cannot start " + exePath + ": " + std::strerror(rc);
    }
    return nullptr;
  }
  return process;
}

bool Process::WriteInput(std::string_view bytes) {
  if (!input_) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Process::CloseInput() { input_.reset(); }

int Process::ReadOutput(char* buffer, size_t size, uint32_t timeoutMs) {
  if (!output_) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{output_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return kNoOutputYet;
    if (ready < 0) return 0;
    ssize_t n = ::read(output_.get(), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : static_cast<int>(n);
  }
}

int ShellOpen(const std::string& file, const std::string& params, const std::string& dir,
              ShowWindow /*show*/) {
  if (file.empty()) return kShellFileNotFound;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    switch (errno) {
      case ENOENT: return ParentFolderExists(file) ? kShellFileNotFound : kShellPathNotFound;
      case ENOTDIR: return kShellPathNotFound;
      case EACCES: return kShellAccessDenied;
      default: return kShellFileNotFound;
    }
  }
  if (!dir.empty() && !DirectoryExists(dir)) return kShellPathNotFound;

  std::unique_ptr<Process> started;  // its destructor hands it to a background reaper
  int rc;
  const bool executable = S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
  if (!executable && S_ISREG(st.st_mode)) {
    // A program this system cannot run is an error, as on Windows for a file
    // that is no program; the desktop's opener would drop its arguments and
    // answer success.
    std::string name = std::filesystem::path(file).filename().string();
    for (const char* extension : {".exe", ".com", ".bat", ".cmd"}) {
      size_t n = std::strlen(extension);
      if (name.size() > n && str::EqualsIgnoreAsciiCase(name.substr(name.size() - n), extension))
        return kShellBadFormat;
    }
  }
  if (executable) {
    rc = ProcessLauncher::Start(file, params, dir, &started);
  } else {
    std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) return kShellNoAssociation;
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(file, ec).string();
    rc = ProcessLauncher::Start(opener, QuoteArgument(ec ? file : absolute), dir, &started);
  }
  switch (rc) {
    case 0: return kShellStarted;
    case ENOENT: return kShellFileNotFound;
    case ENOTDIR: return kShellPathNotFound;
    case EACCES:
    case EPERM: return kShellAccessDenied;
    case ENOEXEC: return kShellBadFormat;
    default: return kShellOutOfMemory;
  }
}

int OpenUrl(const std::string& url) {
  if (url.empty()) return kShellFileNotFound;
  std::string opener = FindOnPath("xdg-open");
  if (opener.empty()) return kShellNoAssociation;
  std::unique_ptr<Process> started;  // reaped in the background
  return ProcessLauncher::Start(opener, QuoteArgument(url), "", &started) == 0 ? kShellStarted
                                                                               : kShellOutOfMemory;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), &closedir);
  if (!proc) return list;
  while (dirent* e = readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    list.push_back({static_cast<int>(pid), ReadExePath(static_cast<int>(pid))});
  }
  return list;
}

std::vector<ProcessEntry> ListProcessesOfThisMachine() {
  std::vector<ProcessEntry> list = ListProcesses();
  const std::string& ours = MachineRoot();
  if (ours.empty()) return list;
  std::erase_if(list, [&](const ProcessEntry& entry) {
    if (entry.pid == getpid()) return false;
    std::optional<std::string> theirs = ReadMachineRootOf(entry.pid);
    return !theirs || *theirs != ours;
  });
  return list;
}

bool TerminateProcessById(int pid, uint32_t exitCode) {
  // kill() reads 0 and negative ids as process groups or "everyone".
  if (pid <= 0) return false;
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(pid);
    if (it != Registry().end()) return it->second->Terminate(exitCode);
  }
  return kill(pid, SIGKILL) == 0;
}

int EndProcessesByImageName(const std::string& imageName) {
  if (imageName.empty()) return 0;
  const int self = getpid();

  std::vector<UniqueFd> killed;  // pidfds of the processes we signalled
  for (const ProcessEntry& entry : ListProcessesOfThisMachine()) {
    if (entry.pid == self || entry.exePath.empty()) continue;
    if (!str::EqualsIgnoreAsciiCase(FileNameOf(entry.exePath), imageName)) continue;
    UniqueFd fd = OpenPidfd(entry.pid);
    if (!fd) continue;
    // The pidfd pins the process; make sure the pid was not reused since the listing.
    if (ReadExePath(entry.pid) != entry.exePath || SignalPidfd(fd.get(), SIGKILL) != 0) continue;
    killed.push_back(std::move(fd));
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndWaitMs);
  for (const UniqueFd& fd : killed) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd.get(), POLLIN, 0};
    if (left.count() > 0) poll(&p, 1, static_cast<int>(left.count()));
  }
  return static_cast<int>(killed.size());
}

int CurrentProcessId() { return getpid(); }

void ExitProcessNow(uint32_t code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(static_cast<int>(code));
}

}  // namespace platform
