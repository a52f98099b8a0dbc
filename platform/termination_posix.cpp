#include "platform/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/never_destroyed.h"
#include "platform/termination_watch.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Turns the signals into calls on a thread of its own. Never destroyed: a
// signal may arrive, and the callback may run, while the process exits, so
// the pipe and the thread stay for the life of the process.
class Watcher {
 public:
  static Watcher& Get() { return NeverDestroyed<Watcher>(); }

  bool Install();

  // Read by the signal handler, which may touch nothing else.
  static std::atomic<int> wakeWrite;

 private:
  void Run();

  UniqueFd wakeRead_;
  UniqueFd wakeWriteOwner_;
  std::thread thread_;
};

std::atomic<int> Watcher::wakeWrite{-1};

// Async-signal-safe: only a write to the pipe that the watcher reads.
void OnSignal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(Watcher::wakeWrite.load(), &byte, 1);
  errno = saved;
}

void Watcher::Run() {
  const int fd = wakeRead_.get();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char byte;
    ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    termination_detail::RunCallback();
    // Requests that piled up during the callback are answered by it already.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    while (::read(fd, &byte, 1) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
  }
}

bool Watcher::Install() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  wakeRead_.reset(fds[0]);
  wakeWriteOwner_.reset(fds[1]);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  wakeWrite.store(fds[1]);
  // The requests reach the watcher's thread alone, which waits in poll():
  // they are blocked on the calling thread and on the threads it starts from
  // now on, which may be held in any call. (Under ThreadSanitizer a handler
  // runs only while its thread waits in calls like poll(), not in read(),
  // open() or accept4(), so a request could otherwise wait for good.)
  // Programs started later get an empty mask (StartProcess).
  sigset_t requests;
  sigemptyset(&requests);
  sigaddset(&requests, SIGTERM);
  sigaddset(&requests, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &requests, nullptr);
  thread_ = std::thread([this, requests] {
    ::pthread_sigmask(SIG_UNBLOCK, &requests, nullptr);
    Run();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return true;
}

}  // namespace

bool termination_detail::InstallWatch() { return Watcher::Get().Install(); }

bool RequestTermination(int pid) {
  if (pid <= 0) return false;
  return ::kill(pid, SIGTERM) == 0;
}

}  // namespace platform
