/*
 * Implements TcpConnection and TcpListener once, over the sockets:: layer, which supplies handles,
 * waits, error codes and the shutdown event. Receive and Accept first wait with
 * sockets::WaitReadable. That wait also reports kWaitShutDown once Shutdown has passed the same
 * object's event to sockets::Shutdown; only after the wait do they take data or a connection.
 * Error codes come from sockets::LastError or the fixed sockets::kErrors set. They reach the
 * caller only through the optional error pointer.
 */
#include "platform/tcp_socket.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/socket_native.h"

namespace platform {

using sockets::HandleOf;

namespace {

// Error pointers are optional, so a null one simply drops the code.
void SetError(int* error, int code) {
  if (error) *error = code;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Both the loopback address and the port are stored in network byte order.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

TcpConnection::TcpConnection(UniqueSocket socket) : socket_(std::move(socket)) {
  // Without its event a connection reads as shut down where waits need one.
  sockets::NewShutdownEvent(&shutdownEvent_);
}

void TcpConnection::Close() { socket_.reset(); }

bool TcpConnection::SetSendTimeout(int timeoutMs) {
  return socket_ && sockets::SetSendTimeout(HandleOf(socket_), timeoutMs);
}

void TcpConnection::Shutdown() {
  if (socket_) sockets::Shutdown(HandleOf(socket_), shutdownEvent_, false);
}

int TcpConnection::Receive(char* buffer, size_t size, int timeoutMs, int* error) {
  if (!socket_) {
    SetError(error, sockets::kErrors.notASocket);
    return -1;
  }
  const int ready = sockets::WaitReadable(HandleOf(socket_), shutdownEvent_, timeoutMs);
  // A shutdown during the wait reads as end of stream, 0, not as an error.
  if (ready == sockets::kWaitShutDown) return 0;
  if (ready == 0) return kReceiveTimedOut;
  if (ready < 0) {
    SetError(error, sockets::LastError());
    return -1;
  }
  // The receive takes an int count, so a size above INT_MAX, say 3 GiB, is cut to INT_MAX bytes
  // for this one call.
  const int n = sockets::ReceiveSome(HandleOf(socket_), buffer, std::min<size_t>(size, INT_MAX));
  if (n < 0) {
    // A receive ended by our own shutdown is the end of the stream, as on other systems.
    if (sockets::IsShutDown(shutdownEvent_)) return 0;
    SetError(error, sockets::LastError());
    return -1;
  }
  return n;
}

bool TcpConnection::SendAll(const char* data, size_t size, int* error) {
  if (!socket_) {
    SetError(error, sockets::kErrors.notASocket);
    return false;
  }
  while (size > 0) {
    // Each call may send fewer bytes than asked. The loop advances past what went and sends the
    // rest: 100 bytes sent of 300 leaves 200.
    const int n = sockets::SendSome(HandleOf(socket_), data, std::min<size_t>(size, INT_MAX));
    if (n < 0) {
      SetError(error, sockets::LastError());
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

TcpConnection ConnectLoopback(uint16_t port, int* error) {
  UniqueSocket socket = sockets::NewTcpSocket(true);
  if (!socket) {
    SetError(error, sockets::LastError());
    return TcpConnection();
  }
  const sockaddr_in address = LoopbackAddress(port);
  int rc;
  do {
    rc = ::connect(HandleOf(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && sockets::LastError() == sockets::kErrors.interrupted);
  if (rc != 0) {
    SetError(error, sockets::LastError());
    return TcpConnection();
  }
  return TcpConnection(std::move(socket));
}

bool TcpListener::Listen(uint16_t port, int backlog, int* error) {
  if (socket_) {
    SetError(error, sockets::kErrors.alreadyListening);
    return false;
  }
  // A fresh socket per attempt: one that failed to listen cannot be bound again.
  UniqueSocket socket = sockets::NewTcpSocket(true);
  if (!socket) {
    SetError(error, sockets::LastError());
    return false;
  }
  const sockets::Handle handle = HandleOf(socket);
  sockaddr_in address = LoopbackAddress(port);
  // Any failure here drops the new socket and leaves socket_ empty, so listening() stays false and
  // Listen may be called again.
  if (!sockets::PrepareListener(handle) ||
      ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(handle, backlog) != 0) {
    SetError(error, sockets::LastError());
    return false;
  }
  // Port 0 takes a free one: the caller learns which.
  sockets::AddressLength length = sizeof address;
  if (port == 0 && ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    SetError(error, sockets::LastError());
    return false;
  }
  // The event is made only after listen succeeds, and socket_ and shutdownEvent_ are set together
  // here, so a listener that reports listening() also has its event.
  UniqueFd event;
  if (!sockets::NewShutdownEvent(&event)) {
    SetError(error, sockets::LastError());
    return false;
  }
  socket_ = std::move(socket);
  shutdownEvent_ = std::move(event);
  port_ = ntohs(address.sin_port);
  return true;
}

TcpConnection TcpListener::Accept(int* error) {
  if (!socket_) {
    SetError(error, sockets::kErrors.notASocket);
    return TcpConnection();
  }
  for (;;) {
    // There is no time limit: only a waiting connection, an error or Shutdown ends this wait.
    const int ready = sockets::WaitReadable(HandleOf(socket_), shutdownEvent_, -1);
    if (ready == sockets::kWaitShutDown) {
      SetError(error, sockets::kErrors.listenerShutDown);
      return TcpConnection();
    }
    if (ready < 0) {
      SetError(error, sockets::LastError());
      return TcpConnection();
    }
    UniqueSocket accepted = sockets::AcceptOne(HandleOf(socket_));
    if (accepted) return TcpConnection(std::move(accepted));
    // A connection reset before it was taken is not the listener's failure.
    const int code = sockets::LastError();
    if (sockets::IsPeerAcceptError(code)) continue;
    SetError(error, code);
    return TcpConnection();
  }
}

void TcpListener::Shutdown() {
  if (socket_) sockets::Shutdown(HandleOf(socket_), shutdownEvent_, true);
}

}  // namespace platform
