#pragma once
// Windows back end only: Winsock, started once for the process by the layer.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/unique_socket.h"

namespace platform::windows {

// Starts Winsock on the first call; it stays up until the process ends.
void EnsureWinsock();

inline SOCKET ToSocket(UniqueSocket::Native value) { return static_cast<SOCKET>(value); }

// INVALID_SOCKET becomes the empty -1.
inline UniqueSocket::Native FromSocket(SOCKET socket) {
  return socket == INVALID_SOCKET ? -1 : static_cast<UniqueSocket::Native>(socket);
}

// A new TCP socket over IPv4 that started programs do not inherit; empty
// with the error in WSAGetLastError on failure.
UniqueSocket NewTcpSocket();

inline bool SetBlocking(SOCKET socket, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// Waits until the socket is readable (or, with `forWrite`, writable or
// failed), at most timeoutMs (-1: no limit): 1 ready, 0 time-out, -1 error.
int WaitSocket(SOCKET socket, bool forWrite, int timeoutMs);

}  // namespace platform::windows
