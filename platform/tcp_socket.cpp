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

TcpConnection::~TcpConnection() { Close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void TcpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TcpConnection::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

int TcpConnection::Receive(char* buffer, size_t size, int timeoutMs, int* error) {
  if (fd_ < 0) {
    SetError(error, EBADF);
    return -1;
  }
  pollfd p{fd_, POLLIN, 0};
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
    n = ::recv(fd_, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetError(error, errno);
    return -1;
  }
  return static_cast<int>(n);
}

bool TcpConnection::SendAll(const char* data, size_t size, int* error) {
  if (fd_ < 0) {
    SetError(error, EBADF);
    return false;
  }
  while (size > 0) {
    ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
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
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    SetError(error, errno);
    return TcpConnection();
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    SetError(error, errno);
    ::close(fd);
    return TcpConnection();
  }
  return TcpConnection(fd);
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpListener::Listen(uint16_t port, int backlog, int* error) {
  if (fd_ >= 0) {
    SetError(error, EISCONN);
    return false;
  }
  // A fresh socket per attempt: one that failed to listen cannot be bound again.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    SetError(error, errno);
    return false;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    SetError(error, errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  port_ = port;
  return true;
}

TcpConnection TcpListener::Accept(int* error) {
  if (fd_ < 0) {
    SetError(error, EBADF);
    return TcpConnection();
  }
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return TcpConnection(fd);
    // A connection reset before it was taken is not the listener's failure.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    SetError(error, errno);
    return TcpConnection();
  }
}

void TcpListener::Shutdown() {
  // Wakes accept() with EINVAL on Linux; the descriptor number stays ours, so
  // a racing Accept can never reach an unrelated file.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace platform
