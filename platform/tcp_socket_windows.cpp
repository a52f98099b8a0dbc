// Winsock back end. A shutdown here does not reliably end a select or accept
// waiting on another thread, so waits are cut into short slices and look at
// the object's shutdown event between them.
#include "platform/tcp_socket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

// Winsock's header must come before the system's main header.
#include "platform/winsock.h"
#include "platform/windows_handle.h"

namespace platform {

namespace {

using windows::ToSocket;

constexpr int kShutdownPollMs = 50;

void SetError(int* error, int code) {
  if (error) *error = code;
}

UniqueFd NewShutdownEvent() { return UniqueFd(windows::FromHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr))); }

bool IsShutDown(const UniqueFd& event) {
  return !event || WaitForSingleObject(windows::ToHandle(event.get()), 0) == WAIT_OBJECT_0;
}

void SignalShutdown(const UniqueFd& event) {
  if (event) SetEvent(windows::ToHandle(event.get()));
}

// Waits for the socket to become readable, at most timeoutMs (-1: no limit):
// 1 ready, 0 time-out, -1 error (in WSAGetLastError), -2 shut down.
int WaitReadable(SOCKET socket, const UniqueFd& shutdownEvent, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (IsShutDown(shutdownEvent)) return -2;
    int slice = kShutdownPollMs;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      slice = static_cast<int>(std::clamp<long long>(left, 0, kShutdownPollMs));
    }
    const int ready = windows::WaitSocket(socket, false, slice);
    if (ready != 0) return ready;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

TcpConnection::TcpConnection(UniqueSocket socket) : socket_(std::move(socket)), shutdownEvent_(NewShutdownEvent()) {}

void TcpConnection::Close() { socket_.reset(); }

bool TcpConnection::SetSendTimeout(int timeoutMs) {
  if (!socket_) return false;
  const DWORD limit = static_cast<DWORD>(timeoutMs);
  return ::setsockopt(ToSocket(socket_.get()), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
                      sizeof limit) == 0;
}

void TcpConnection::Shutdown() {
  if (!socket_) return;
  SignalShutdown(shutdownEvent_);
  ::shutdown(ToSocket(socket_.get()), SD_BOTH);
}

int TcpConnection::Receive(char* buffer, size_t size, int timeoutMs, int* error) {
  if (!socket_) {
    SetError(error, WSAENOTSOCK);
    return -1;
  }
  const SOCKET socket = ToSocket(socket_.get());
  const int ready = WaitReadable(socket, shutdownEvent_, timeoutMs);
  if (ready == -2) return 0;
  if (ready == 0) return kReceiveTimedOut;
  if (ready < 0) {
    SetError(error, WSAGetLastError());
    return -1;
  }
  const int n = ::recv(socket, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  if (n == SOCKET_ERROR) {
    // A receive ended by our own shutdown is the end of the stream, as on other systems.
    if (IsShutDown(shutdownEvent_)) return 0;
    SetError(error, WSAGetLastError());
    return -1;
  }
  return n;
}

bool TcpConnection::SendAll(const char* data, size_t size, int* error) {
  if (!socket_) {
    SetError(error, WSAENOTSOCK);
    return false;
  }
  while (size > 0) {
    const int n = ::send(ToSocket(socket_.get()), data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
    if (n == SOCKET_ERROR) {
      SetError(error, WSAGetLastError());
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

TcpConnection ConnectLoopback(uint16_t port, int* error) {
  UniqueSocket socket = windows::NewTcpSocket();
  if (!socket) {
    SetError(error, WSAGetLastError());
    return TcpConnection();
  }
  sockaddr_in address = LoopbackAddress(port);
  if (::connect(ToSocket(socket.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetError(error, WSAGetLastError());
    return TcpConnection();
  }
  return TcpConnection(std::move(socket));
}

bool TcpListener::Listen(uint16_t port, int backlog, int* error) {
  if (socket_) {
    SetError(error, WSAEISCONN);
    return false;
  }
  UniqueSocket socket = windows::NewTcpSocket();
  if (!socket) {
    SetError(error, WSAGetLastError());
    return false;
  }
  // No other socket may bind the port while we listen on it.
  BOOL on = TRUE;
  ::setsockopt(ToSocket(socket.get()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address = LoopbackAddress(port);
  // Not blocking: a connection reset between the wait and the accept must
  // not leave Accept blocked where Shutdown cannot reach it.
  if (::bind(ToSocket(socket.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(ToSocket(socket.get()), backlog) != 0 || !windows::SetBlocking(ToSocket(socket.get()), false)) {
    SetError(error, WSAGetLastError());
    return false;
  }
  // Port 0 takes a free one: the caller learns which.
  int length = sizeof address;
  if (port == 0 && ::getsockname(ToSocket(socket.get()), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    SetError(error, WSAGetLastError());
    return false;
  }
  UniqueFd event = NewShutdownEvent();
  if (!event) {
    SetError(error, static_cast<int>(GetLastError()));
    return false;
  }
  socket_ = std::move(socket);
  shutdownEvent_ = std::move(event);
  port_ = ntohs(address.sin_port);
  return true;
}

TcpConnection TcpListener::Accept(int* error) {
  if (!socket_) {
    SetError(error, WSAENOTSOCK);
    return TcpConnection();
  }
  const SOCKET listening = ToSocket(socket_.get());
  for (;;) {
    const int ready = WaitReadable(listening, shutdownEvent_, -1);
    if (ready == -2) {
      SetError(error, WSAESHUTDOWN);
      return TcpConnection();
    }
    if (ready < 0) {
      SetError(error, WSAGetLastError());
      return TcpConnection();
    }
    UniqueSocket accepted(windows::FromSocket(::accept(listening, nullptr, nullptr)));
    if (accepted) {
      // It inherited the listener's mode and may have inherited inheritability.
      SetHandleInformation(reinterpret_cast<HANDLE>(accepted.get()), HANDLE_FLAG_INHERIT, 0);
      if (!windows::SetBlocking(ToSocket(accepted.get()), true)) {
        SetError(error, WSAGetLastError());
        return TcpConnection();
      }
      return TcpConnection(std::move(accepted));
    }
    // A connection reset before it was taken is not the listener's failure.
    const int code = WSAGetLastError();
    if (code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAEINTR || code == WSAEWOULDBLOCK) continue;
    SetError(error, code);
    return TcpConnection();
  }
}

void TcpListener::Shutdown() { SignalShutdown(shutdownEvent_); }

}  // namespace platform
