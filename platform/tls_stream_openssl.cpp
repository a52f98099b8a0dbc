// OpenSSL back end of the TLS stream, over memory buffers: the stream moves
// the bytes, OpenSSL only transforms them.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/tls_session.h"
#include "platform/tls_trust_openssl.h"

namespace platform::tls {
namespace {

// Deleters so that unique_ptr frees the context and connection with OpenSSL's own calls.
struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The reason OpenSSL gives for its latest failure.
std::string TakeSslError() {
  // Reports the most recent queued error, or "unknown error" when the queue is empty. Clearing the
  // queue keeps it from showing up in a later message.
  const unsigned long code = ERR_peek_last_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

bool IsAddress(const std::string& host) {
  // 16 bytes fit either an IPv4 or an IPv6 address.
  unsigned char bytes[16];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// Holds one client connection whose input and output are memory BIOs. Start must succeed before
// any other method is called.
class OpenSslSession : public Session {
 public:
  bool Start(const std::string& host, TlsError* error) {
    host_ = host;
    context_.reset(SSL_CTX_new(TLS_client_method()));
    // Refuses anything older than TLS 1.2. SSL_VERIFY_PEER makes the handshake itself fail on a
    // chain that cannot be verified.
    if (!context_ || !SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION)) {
      *error = {TlsFailure::Handshake, "cannot start TLS: " + TakeSslError()};
      return false;
    }
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    if (!UseSystemTrust(context_.get())) {
      *error = {TlsFailure::Untrusted, "cannot read the system's trusted certificates: " + TakeSslError()};
      return false;
    }
    ssl_.reset(SSL_new(context_.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // SSL_set_bio has not run yet, so the BIOs are still this code's to free here.
    if (!ssl_ || !in || !out) {
      BIO_free(in);
      BIO_free(out);
      *error = {TlsFailure::Handshake, "cannot start TLS: " + TakeSslError()};
      return false;
    }
    // An empty input buffer means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(in, -1);
    // From here ssl_ owns both BIOs, and in_ and out_ are only borrowed pointers.
    SSL_set_bio(ssl_.get(), in, out);
    in_ = in;
    out_ = out;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    // Wildcards that cover only part of a label are not accepted.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is checked against the certificate's addresses and is not
    // sent as a server name, which must be a name.
    const bool named = IsAddress(host)
                           ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                           : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1 &&
                                 SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) == 1;
    if (!named) {
      *error = {TlsFailure::Handshake, "cannot ask for the host name " + host + ": " + TakeSslError()};
      return false;
    }
    // The client role makes the first SSL_do_handshake write the client's opening flight.
    SSL_set_connect_state(ssl_.get());
    return true;
  }

  Step Handshake(std::string_view input, std::string* output, TlsError* error) override {
    if (!Feed(input)) {
      *error = {TlsFailure::Handshake, "TLS with " + host_ + " failed: " + TakeSslError()};
      return Step::Failed;
    }
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    // Output is drained even on failure, so an alert for the peer still reaches the stream.
    Drain(output);
    const long verified = SSL_get_verify_result(ssl_.get());
    // Done needs a completed handshake, a verify result of X509_V_OK and a peer certificate, all
    // three.
    if (result == 1 && verified == X509_V_OK && SSL_get0_peer_certificate(ssl_.get())) return Step::Done;
    if (result != 1 && SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ) return Step::NeedInput;
    // The verify result picks the failure: a name or address mismatch gives WrongHost, and any
    // other verify error gives Untrusted with OpenSSL's reason. Otherwise it is a protocol failure
    // with the queued error.
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      *error = {TlsFailure::WrongHost, WrongHostText(host_)};
    } else if (verified != X509_V_OK) {
      *error = {TlsFailure::Untrusted, UntrustedText(host_, X509_verify_cert_error_string(verified))};
    } else {
      *error = {TlsFailure::Handshake, "the TLS handshake with " + host_ + " failed: " + TakeSslError()};
    }
    ERR_clear_error();
    return Step::Failed;
  }

  Step Decrypt(std::string_view input, std::string* plain, std::string* output) override {
    if (!Feed(input)) return Step::Failed;
    char buffer[16 * 1024];
    // Reads until OpenSSL has no more complete records, appending each one's text. Output is
    // drained once, at the end.
    for (;;) {
      ERR_clear_error();
      const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
      if (n > 0) {
        plain->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      const int code = SSL_get_error(ssl_.get(), n);
      Drain(output);
      ERR_clear_error();
      if (code == SSL_ERROR_WANT_READ) return Step::NeedInput;
      // SSL_ERROR_ZERO_RETURN means the peer sent its closing alert. Every other code is a
      // failure.
      return code == SSL_ERROR_ZERO_RETURN ? Step::Closed : Step::Failed;
    }
  }

  bool Encrypt(std::string_view plain, std::string* output) override {
    while (!plain.empty()) {
      ERR_clear_error();
      // At most 1 MiB per call keeps the length within int. The records are drained after each
      // write.
      const int n = SSL_write(ssl_.get(), plain.data(), static_cast<int>(std::min<std::size_t>(plain.size(), 1 << 20)));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      plain.remove_prefix(static_cast<std::size_t>(n));
      Drain(output);
    }
    return true;
  }

  void Shutdown(std::string* output) override {
    // Sends this side's closing alert only and does not wait for the peer's.
    SSL_shutdown(ssl_.get());
    Drain(output);
    ERR_clear_error();
  }

 private:
  bool Feed(std::string_view input) {
    // A memory BIO takes the whole input or the feed fails. Empty input is allowed and writes
    // nothing.
    return input.empty() || BIO_write(in_, input.data(), static_cast<int>(input.size())) == static_cast<int>(input.size());
  }

  void Drain(std::string* output) {
    char buffer[16 * 1024];
    // Reads until BIO_read returns 0 or less, that is until the buffer is empty.
    for (int n; (n = BIO_read(out_, buffer, sizeof buffer)) > 0;) output->append(buffer, static_cast<std::size_t>(n));
  }

  std::string host_;
  std::unique_ptr<SSL_CTX, ContextFree> context_;
  std::unique_ptr<SSL, SslFree> ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
};

}  // namespace

// OpenSSL's default verify paths, which honour SSL_CERT_FILE and SSL_CERT_DIR.
bool UseSystemTrust(ssl_ctx_st* context) { return SSL_CTX_set_default_verify_paths(context) == 1; }

std::unique_ptr<Session> NewClientSession(const std::string& host, TlsError* error) {
  auto session = std::make_unique<OpenSslSession>();
  // Start has already set *error when it fails.
  if (!session->Start(host, error)) return nullptr;
  return session;
}

}  // namespace platform::tls
