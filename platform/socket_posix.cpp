#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/socket_native.h"

namespace platform {

void UniqueSocket::Close(Native socket) { ::close(static_cast<int>(socket)); }

namespace sockets {
namespace {

// Waits for one event, at most timeoutMs (-1: no limit): 1, 0, or -1 with errno.
int PollOne(int socket, short events, int timeoutMs, bool retryInterrupted) {
  pollfd p{socket, events, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR && retryInterrupted);
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}

}  // namespace

int LastError() { return errno; }

void Start() {}

UniqueSocket NewTcpSocket(bool blocking) {
  return UniqueSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), IPPROTO_TCP));
}

bool SetBlocking(Handle socket, bool blocking) {
  const int flags = ::fcntl(socket, F_GETFL);
  return flags >= 0 && ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

bool SetSendTimeout(Handle socket, int timeoutMs) {
  const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

int WaitWritable(Handle socket, int timeoutMs) { return PollOne(socket, POLLOUT, timeoutMs, false); }

// A shutdown ends a poll, recv or accept waiting on another thread here.
bool NewShutdownEvent(UniqueFd* event) {
  event->reset();
  return true;
}

void Shutdown(Handle socket, const UniqueFd& /*event*/, bool /*listener*/) {
  // Wakes accept() with EINVAL on Linux; the descriptor number stays ours, so
  // a racing Accept can never reach an unrelated file.
  ::shutdown(socket, SHUT_RDWR);
}

bool IsShutDown(const UniqueFd& /*event*/) { return false; }

int WaitReadable(Handle socket, const UniqueFd& /*shutdownEvent*/, int timeoutMs) {
  return PollOne(socket, POLLIN, timeoutMs, true);
}

int ReceiveSome(Handle socket, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::recv(socket, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int SendSome(Handle socket, const char* data, size_t size) {
  ssize_t n;
  do {
    n = ::send(socket, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

bool PrepareListener(Handle socket) {
  int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return true;
}

UniqueSocket AcceptOne(Handle listener) { return UniqueSocket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); }

bool IsPeerAcceptError(int error) { return error == EINTR || error == ECONNABORTED; }

}  // namespace sockets
}  // namespace platform
