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

}  // namespace

void TcpConnection::Close() { fd_.reset(); }

void TcpConnection::Shutdown() {
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

int TcpConnection::Receive(char* buffer, size_t size, int timeoutMs, int* error) {
  if (!fd_) {
    SetError(error, EBADF);
    return -1;
  }
  pollfd p{fd_.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    SetError(error, errno);
    return -1;
  }
  if (ready == 0) return kReceiveTimedOut;
  ssize_t n;
  do {
    n = ::recv(fd_.get(), buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetError(error, errno);
    return -1;
  }
  return static_cast<int>(n);
}

bool TcpConnection::SendAll(const char* data, size_t size, int* error) {
  if (!fd_) {
    SetError(error, EBADF);
    return false;
  }
  while (size > 0) {
    ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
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
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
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
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    SetError(error, errno);
    return TcpConnection();
  }
  return TcpConnection(std::move(fd));
}

bool TcpListener::Listen(uint16_t port, int backlog, int* error) {
  if (fd_) {
    SetError(error, EISCONN);
    return false;
  }
  // A fresh socket per attempt: one that failed to listen cannot be bound again.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) {
    SetError(error, errno);
    return false;
  }
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), backlog) != 0) {
    SetError(error, errno);
    return false;
  }
  fd_ = std::move(fd);
  port_ = port;
  return true;
}

TcpConnection TcpListener::Accept(int* error) {
  if (!fd_) {
    SetError(error, EBADF);
    return TcpConnection();
  }
  for (;;) {
    UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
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
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace platform
