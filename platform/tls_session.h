#pragma once
// What a TLS back end does: turn bytes from the peer into plain text and
// plain text into bytes for the peer. TlsStream moves the bytes over the
// connection, with its time-outs, so a back end never touches a socket.
#include <memory>
#include <string>
#include <string_view>

#include "platform/tls_stream.h"

namespace platform::tls {

enum class Step {
  Done,       // the handshake is complete and the peer verified
  NeedInput,  // more bytes from the peer are needed
  Closed,     // the peer ended the stream
  Failed,
};

class Session {
 public:
  virtual ~Session() = default;

  // Takes every byte of `input` (bytes from the peer; empty to begin) and
  // appends what must go to the peer to *output. Done only once the chain
  // and the host name were verified; Failed with *error set.
  virtual Step Handshake(std::string_view input, std::string* output, TlsError* error) = 0;

  // Takes every byte of `input`, appends the plain text of every record it
  // completes to *plain and anything the protocol must answer to *output.
  // NeedInput (with or without text), Closed or Failed.
  virtual Step Decrypt(std::string_view input, std::string* plain, std::string* output) = 0;

  // Appends the records carrying `plain` to *output.
  virtual bool Encrypt(std::string_view plain, std::string* output) = 0;

  // Appends the closing alert to *output.
  virtual void Shutdown(std::string* output) = 0;
};

// A client session for `host`, verified against the system's trust store;
// nullptr with *error set when the back end cannot start one.
std::unique_ptr<Session> NewClientSession(const std::string& host, TlsError* error);

// The text of a certificate failure, alike on every system.
std::string UntrustedText(const std::string& host, const std::string& reason);
std::string WrongHostText(const std::string& host);

}  // namespace platform::tls
