#pragma once
// TLS over an outbound TCP connection, for clients that fetch from https
// servers. The server's certificate chain is verified against the system's
// trust store and must name the host that was asked for; neither check can
// be turned off. Here the store is OpenSSL's default paths (SSL_CERT_FILE and
// SSL_CERT_DIR honoured), on Windows the system's certificate stores.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/tcp_socket.h"

namespace platform {

enum class TlsFailure {
  None,
  Untrusted,  // the chain does not end at a trusted authority (or is expired, or broken)
  WrongHost,  // a trusted certificate, but for another host name
  Handshake,  // the peer does not speak TLS as we do, or cut the handshake
  TimedOut,
  Stopped,    // *stop became non-zero
};

struct TlsError {
  TlsFailure failure = TlsFailure::None;
  std::string text;  // one line that says what happened, for the log
};

namespace tls {
class Session;
}

class TlsStream {
 public:
  TlsStream();
  ~TlsStream();
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;

  // Runs the handshake over `connection` for `host` (a name or a dotted
  // address: sent as the server name and checked against the certificate).
  // Waits at most timeoutMs in all, looking at *stop (when given) every few
  // milliseconds. An invalid stream with *error set when it fails; the
  // connection is closed then.
  static TlsStream Connect(TcpConnection connection, const std::string& host, int timeoutMs,
                           const std::atomic<int>* stop, TlsError* error);

  bool valid() const { return static_cast<bool>(session_); }

  // As TcpConnection's: at most `size` bytes of plain text, waiting at most
  // timeoutMs for the first; 0 when the peer closed, kReceiveTimedOut, or -1
  // (a record that fails its check is an error, never data).
  int Receive(char* buffer, size_t size, int timeoutMs, int* error = nullptr);

  bool SendAll(const char* data, size_t size, int* error = nullptr);

  // Tells the peer the stream ends (without waiting for its answer) and
  // closes the connection.
  void Close();

 private:
  bool SendPending(int* error);

  TcpConnection connection_;
  std::unique_ptr<tls::Session> session_;
  std::string received_;        // plain text; what lies before receivedAt_ was given out
  std::size_t receivedAt_ = 0;
  std::string pending_;         // bytes for the peer
  bool closed_ = false;         // the peer ended the stream
};

}  // namespace platform
