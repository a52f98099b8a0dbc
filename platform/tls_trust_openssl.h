#pragma once
// The one trust decision of the OpenSSL back ends (TLS stream and HTTP
// client): OpenSSL's default certificate file and folder, which
// SSL_CERT_FILE and SSL_CERT_DIR replace when set.
struct ssl_ctx_st;

namespace platform::tls {

bool UseSystemTrust(ssl_ctx_st* context);

}  // namespace platform::tls
