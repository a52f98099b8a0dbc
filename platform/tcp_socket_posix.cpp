/*
 * POSIX version of TcpConnection and TcpListener, working directly on file descriptors with errno
 * codes. Shutdown relies on the system's shutdown to wake a poll or accept blocked on another
 * thread, so no shutdown event is kept. Sockets are made with SOCK_CLOEXEC and accepted with
 * accept4, so started programs do not inherit them. Calls interrupted by a signal are retried.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

void SetError(int* error, int code) {
  if (error) *error = code;
}

int Descriptor(const UniqueSocket& socket) { return static_cast<int>(socket.get()); }

}  // namespace

TcpConnection::TcpConnection(UniqueSocket socket) : socket_(std::move(socket)) {}

void TcpConnection::Close() { socket_.reset(); }

bool TcpConnection::SetSendTimeout(int timeoutMs) {
  if (!socket_) return false;
  // 1500 ms becomes {1 s, 500000 µs}; a send that waits that long without passing on a byte then
  // returns an error.
  const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return ::setsockopt(Descriptor(socket_), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

void TcpConnection::Shutdown() {
  // After SHUT_RDWR, a waiting poll sees the socket readable and recv returns 0, so Receive
  // reports end of stream.
  if (socket_) ::shutdown(Descriptor(socket_), SHUT_RDWR);
}

int TcpConnection::Receive(char* buffer, size_t size, int timeoutMs, int* error) {
  if (!socket_) {
    SetError(error, EBADF);
    return -1;
  }
  pollfd p{Descriptor(socket_), POLLIN, 0};
  int ready;
  do {
    // A negative timeoutMs makes poll wait without limit.
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    SetError(error, errno);
    return -1;
  }
  if (ready == 0) return kReceiveTimedOut;
  ssize_t n;
  do {
    n = ::recv(Descriptor(socket_), buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetError(error, errno);
    return -1;
  }
  return static_cast<int>(n);
}

bool TcpConnection::SendAll(const char* data, size_t size, int* error) {
  if (!socket_) {
    SetError(error, EBADF);
    return false;
  }
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // would end the process.
    ssize_t n = ::send(Descriptor(socket_), data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(error, errno);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

TcpConnection ConnectLoopback(uint16_t port, int* error) {
  UniqueSocket fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) {
    SetError(error, errno);
    return TcpConnection();
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(Descriptor(fd), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    SetError(error, errno);
    return TcpConnection();
  }
  return TcpConnection(std::move(fd));
}

bool TcpListener::Listen(uint16_t port, int backlog, int* error) {
  if (socket_) {
    // EISCONN stands for "already listening"; the existing socket is left as it is.
    SetError(error, EISCONN);
    return false;
  }
  // A fresh socket per attempt: one that failed to listen cannot be bound again.
  UniqueSocket fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) {
    SetError(error, errno);
    return false;
  }
  int on = 1;
  ::setsockopt(Descriptor(fd), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Descriptor(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(Descriptor(fd), backlog) != 0) {
    SetError(error, errno);
    return false;
  }
  // Port 0 takes a free one: the caller learns which.
  socklen_t length = sizeof address;
  if (port == 0 && ::getsockname(Descriptor(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    SetError(error, errno);
    return false;
  }
  socket_ = std::move(fd);
  port_ = ntohs(address.sin_port);
  return true;
}

TcpConnection TcpListener::Accept(int* error) {
  if (!socket_) {
    SetError(error, EBADF);
    return TcpConnection();
  }
  for (;;) {
    // The listener is blocking, so this waits until a connection arrives or Shutdown makes it
    // fail. The accepted socket is blocking too and is closed on exec.
    UniqueSocket fd(::accept4(Descriptor(socket_), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd) return TcpConnection(std::move(fd));
    // A connection reset before it was taken is not the listener's failure.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    SetError(error, errno);
    return TcpConnection();
  }
}

void TcpListener::Shutdown() {
  // Wakes accept() with EINVAL on Linux; the descriptor number stays ours, so
  // a racing Accept can never reach an unrelated file.
  if (socket_) ::shutdown(Descriptor(socket_), SHUT_RDWR);
}

}  // namespace platform
