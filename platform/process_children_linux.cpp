#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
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
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/never_destroyed.h"
#include "platform/pidfd_linux.h"
#include "platform/process_start_linux.h"

extern char** environ;

namespace platform {
namespace {

// Poll interval when the kernel gives no pidfd to wait on.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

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
  static Reaper& Get() { return NeverDestroyed<Reaper>(); }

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

int StartChild(const std::string& exePath, const std::string& arguments, const std::string& workDir,
               std::unique_ptr<Process>* out) {
  return ProcessLauncher::Start(exePath, arguments, workDir, out);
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

int CurrentProcessId() { return getpid(); }

void ExitProcessNow(uint32_t code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(static_cast<int>(code));
}

}  // namespace platform
