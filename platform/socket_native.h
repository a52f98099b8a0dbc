#pragma once
// The calls in which the systems' socket libraries differ. The TCP code
// (tcp_socket.cpp, tcp_client.cpp) is written once over them; everything
// else it uses is named alike on both.
#ifdef _WIN32
#include "platform/winsock.h"
#else
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>

#include "platform/unique_fd.h"
#include "platform/unique_socket.h"

namespace platform::sockets {

// The system's numbers for the errors the TCP code reports or looks for.
struct ErrorCodes {
  int notASocket;
  int alreadyListening;
  int interrupted;
  int connectUnderWay;   // a non-blocking connect that goes on
  int listenerShutDown;  // an accept after Shutdown
};

#ifdef _WIN32
using Handle = SOCKET;
using AddressLength = int;
inline constexpr ErrorCodes kErrors{WSAENOTSOCK, WSAEISCONN, WSAEINTR, WSAEWOULDBLOCK, WSAESHUTDOWN};
#else
using Handle = int;
using AddressLength = socklen_t;
inline constexpr ErrorCodes kErrors{EBADF, EISCONN, EINTR, EINPROGRESS, EINVAL};
#endif

inline Handle HandleOf(const UniqueSocket& socket) { return static_cast<Handle>(socket.get()); }

// The error of the last failed socket call.
int LastError();

// Readies the socket library for this process (once; nothing to do on some
// systems). Every socket made here does it first; name look-ups call it.
void Start();

// A new IPv4 TCP socket that started programs do not inherit; empty with
// LastError on failure. A non-blocking one is for connects that time out.
UniqueSocket NewTcpSocket(bool blocking);
bool SetBlocking(Handle socket, bool blocking);
bool SetSendTimeout(Handle socket, int timeoutMs);

// Waits until the socket is writable or failed (a connect that finished),
// at most timeoutMs: 1 ready, 0 not yet (also when interrupted), -1 error.
int WaitWritable(Handle socket, int timeoutMs);

// Where the system's shutdown does not end a wait on another thread, an
// event that Shutdown sets and the waits look at; elsewhere none is needed
// (true with an empty one). False with LastError when it cannot be made.
bool NewShutdownEvent(UniqueFd* event);
// Makes every wait on the socket end now and later ones end at once: for a
// connection its reads then end, for a listener its accepts fail.
void Shutdown(Handle socket, const UniqueFd& event, bool listener);
// True once Shutdown was called on a socket with this event.
bool IsShutDown(const UniqueFd& event);

// Waits for the socket to become readable, at most timeoutMs (-1: no
// limit): 1 ready, 0 time-out, -1 error (LastError), kWaitShutDown after
// Shutdown.
inline constexpr int kWaitShutDown = -2;
int WaitReadable(Handle socket, const UniqueFd& shutdownEvent, int timeoutMs);

// One receive or send: the byte count, or -1 with LastError. A send to a
// closed peer is an error, never a signal; interrupted calls are repeated.
int ReceiveSome(Handle socket, char* buffer, size_t size);
int SendSome(Handle socket, const char* data, size_t size);

// The system's rule for a listener's port, set before it binds: a port in
// TIME_WAIT is taken, one another socket listens on is refused. Also readies
// it for accepts that Shutdown can end.
bool PrepareListener(Handle socket);
// The next connection, ready for blocking use; empty with LastError.
UniqueSocket AcceptOne(Handle listener);
// An accept failure that is the peer's, not the listener's: try again.
bool IsPeerAcceptError(int error);

}  // namespace platform::sockets
