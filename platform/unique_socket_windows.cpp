// Socket ownership and Winsock's start-up for the Windows back end.
#include "platform/unique_socket.h"

#include "platform/winsock.h"

namespace platform {

void UniqueSocket::reset(Native socket) {
  if (socket_ >= 0) ::closesocket(windows::ToSocket(socket_));
  socket_ = socket < 0 ? -1 : socket;
}

namespace windows {

namespace {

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

}  // namespace

void EnsureWinsock() { static Winsock winsock; }

UniqueSocket NewTcpSocket() {
  EnsureWinsock();
  return UniqueSocket(FromSocket(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
}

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

}  // namespace windows
}  // namespace platform
