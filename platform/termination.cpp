/*
 * Turns SIGTERM and SIGINT into a call of the stored callback on a detached watcher thread. The
 * signal handler only writes one byte to a pipe. The watcher blocks reading that pipe, copies the
 * callback under the mutex, runs it, then drains bytes that arrived meanwhile.
 * OnTerminationRequest stores the callback and, on its first call only, makes the pipe, starts the
 * thread and installs the handlers.
 */
#include "platform/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Pipe ends: [0] read by Watch, [1] written by OnSignal; -1 until InstallOnce succeeds.
int g_wakeFds[2] = {-1, -1};

std::mutex& CallbackMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& Callback() {
  static std::function<void()> callback;
  return callback;
}

// Async-signal-safe: only a write to the pipe that the watcher reads.
void OnSignal(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_wakeFds[1], &byte, 1);
  errno = saved;
}

void Watch() {
  for (;;) {
    char byte;
    // A read of zero or an error other than EINTR ends the watcher for good.
    ssize_t n = ::read(g_wakeFds[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> lock(CallbackMutex());
      // Copied so the callback runs without the lock held, letting it call OnTerminationRequest
      // itself.
      callback = Callback();
    }
    if (callback) callback();
    // Requests that piled up during the callback are answered by it already.
    int flags = ::fcntl(g_wakeFds[0], F_GETFL);
    ::fcntl(g_wakeFds[0], F_SETFL, flags | O_NONBLOCK);
    while (::read(g_wakeFds[0], &byte, 1) > 0) {
    }
    ::fcntl(g_wakeFds[0], F_SETFL, flags);
  }
}

bool InstallOnce() {
  if (::pipe2(g_wakeFds, O_CLOEXEC) != 0) return false;
  ::fcntl(g_wakeFds[1], F_SETFL, ::fcntl(g_wakeFds[1], F_GETFL) | O_NONBLOCK);
  std::thread(Watch).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return true;
}

}  // namespace

void OnTerminationRequest(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> lock(CallbackMutex());
    Callback() = std::move(callback);
  }
  // The static's initializer runs once per process, even with concurrent callers.
  static const bool installed = InstallOnce();
  (void)installed;
}

bool RequestTermination(int pid) {
  // Zero or negative would make kill signal a process group or every process.
  if (pid <= 0) return false;
  return ::kill(pid, SIGTERM) == 0;
}

}  // namespace platform
