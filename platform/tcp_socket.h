#pragma once
// TCP sockets for a local server: a listener bound to the loopback address
// and the connections it accepts. Each object owns its descriptor and closes
// it when destroyed; sockets are never inherited by started programs.
// Error codes are the system's (errno, or Winsock's on Windows), passed on
// for log lines.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/unique_fd.h"
#include "platform/unique_socket.h"

namespace platform {

// Receive's answer when nothing arrived within the time-out.
inline constexpr int kReceiveTimedOut = -2;

class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(UniqueSocket socket);

  bool valid() const { return static_cast<bool>(socket_); }

  // One receive of at most `size` bytes, waiting at most timeoutMs for the
  // first byte: the number of bytes, 0 when the peer closed, kReceiveTimedOut,
  // or -1 with the error code in *error.
  int Receive(char* buffer, size_t size, int timeoutMs, int* error = nullptr);

  // Sends every byte (a closed peer is an error, not a signal).
  bool SendAll(const char* data, size_t size, int* error = nullptr);

  // A SendAll that cannot pass on a byte for timeoutMs fails then instead
  // of waiting on a peer that stopped reading; the connection is then only
  // good for Close.
  bool SetSendTimeout(int timeoutMs);

  // Makes a Receive waiting on another thread return 0 at once; the
  // socket stays open until Close.
  void Shutdown();

  void Close();

 private:
  UniqueSocket socket_;
  // Where the system's shutdown does not end a wait on another thread
  // (Windows): the event Shutdown sets, looked at between short waits.
  UniqueFd shutdownEvent_;
};

// A connection to 127.0.0.1:port; invalid with *error set when refused.
TcpConnection ConnectLoopback(uint16_t port, int* error = nullptr);

class TcpListener {
 public:
  TcpListener() = default;

  // Binds 127.0.0.1:port and listens. A port still held by connections of an
  // earlier process in TIME_WAIT is taken (as Windows does by default); a port
  // that another socket listens on is refused. False with *error set; a
  // listener that fails may try another port.
  bool Listen(uint16_t port, int backlog, int* error = nullptr);
  bool listening() const { return static_cast<bool>(socket_); }
  uint16_t port() const { return port_; }

  // Waits for the next connection. An invalid connection with *error set on
  // failure, and at once after Shutdown.
  TcpConnection Accept(int* error = nullptr);

  // Makes a blocked Accept (on any thread) return, and every later one fail.
  // The socket stays open until the object is destroyed.
  void Shutdown();

 private:
  UniqueSocket socket_;
  UniqueFd shutdownEvent_;  // as TcpConnection's
  uint16_t port_ = 0;
};

}  // namespace platform
