// Winsock. A shutdown here does not reliably end a select or accept waiting
// on another thread, so waits are cut into short slices and look at the
// socket's shutdown event between them.
#include "platform/socket_native.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/windows_handle.h"

namespace platform {

void UniqueSocket::Close(Native socket) { ::closesocket(static_cast<SOCKET>(socket)); }

namespace sockets {
namespace {

constexpr int kShutdownPollMs = 50;

// Owned by the layer for the whole process: cleaned up at exit, after every
// socket's owner is gone.
class Winsock {
 public:
  Winsock() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (started_) ::WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;

 private:
  bool started_ = false;
};

// INVALID_SOCKET becomes the empty -1.
UniqueSocket::Native FromSocket(SOCKET socket) {
  return socket == INVALID_SOCKET ? -1 : static_cast<UniqueSocket::Native>(socket);
}

// Waits until the socket is readable (or, with `forWrite`, writable or
// failed), at most timeoutMs (-1: no limit): 1 ready, 0 time-out, -1 error.
int WaitSocket(SOCKET socket, bool forWrite, int timeoutMs) {
  // select, not WSAPoll: WSAPoll does not report a refused connect on every
  // version of the system.
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int n = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, forWrite ? &failed : nullptr,
                         timeoutMs < 0 ? nullptr : &limit);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

}  // namespace

int LastError() { return WSAGetLastError(); }

void Start() { static Winsock winsock; }

UniqueSocket NewTcpSocket(bool blocking) {
  Start();
  UniqueSocket socket(FromSocket(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
  if (socket && !blocking && !SetBlocking(HandleOf(socket), false)) return UniqueSocket();
  return socket;
}

bool SetBlocking(Handle socket, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

bool SetSendTimeout(Handle socket, int timeoutMs) {
  const DWORD limit = static_cast<DWORD>(timeoutMs);
  return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit) == 0;
}

int WaitWritable(Handle socket, int timeoutMs) { return WaitSocket(socket, true, timeoutMs); }

bool NewShutdownEvent(UniqueFd* event) {
  event->reset(windows::FromHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)));
  return static_cast<bool>(*event);
}

void Shutdown(Handle socket, const UniqueFd& event, bool listener) {
  if (event) SetEvent(windows::ToHandle(event.get()));
  if (!listener) ::shutdown(socket, SD_BOTH);
}

bool IsShutDown(const UniqueFd& event) {
  return !event || WaitForSingleObject(windows::ToHandle(event.get()), 0) == WAIT_OBJECT_0;
}

int WaitReadable(Handle socket, const UniqueFd& shutdownEvent, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (IsShutDown(shutdownEvent)) return kWaitShutDown;
    int slice = kShutdownPollMs;
    if (timeoutMs >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      slice = static_cast<int>(std::clamp<long long>(left, 0, kShutdownPollMs));
    }
    const int ready = WaitSocket(socket, false, slice);
    if (ready != 0) return ready;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

int ReceiveSome(Handle socket, char* buffer, size_t size) {
  const int n = ::recv(socket, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int SendSome(Handle socket, const char* data, size_t size) {
  const int n = ::send(socket, data, static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool PrepareListener(Handle socket) {
  // No other socket may bind the port while we listen on it.
  BOOL on = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  // Not blocking: a connection reset between the wait and the accept must
  // not leave Accept blocked where Shutdown cannot reach it.
  return SetBlocking(socket, false);
}

UniqueSocket AcceptOne(Handle listener) {
  UniqueSocket accepted(FromSocket(::accept(listener, nullptr, nullptr)));
  if (!accepted) return accepted;
  // It inherited the listener's mode and may have inherited inheritability.
  SetHandleInformation(reinterpret_cast<HANDLE>(accepted.get()), HANDLE_FLAG_INHERIT, 0);
  if (!SetBlocking(HandleOf(accepted), true)) {
    const int error = WSAGetLastError();
    accepted.reset();
    WSASetLastError(error);
  }
  return accepted;
}

bool IsPeerAcceptError(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAEINTR || error == WSAEWOULDBLOCK;
}

}  // namespace sockets
}  // namespace platform
