// SChannel back end of the TLS stream. SChannel negotiates and protects the
// records; the chain and the host name are checked here, before any data
// goes out, with the system's chain engine and SSL policy (the checks
// WinHTTP makes), so they do not depend on SChannel's own defaults.
#define SECURITY_WIN32
#include "platform/winsock.h"  // before windows.h
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/tls_session.h"
#include "platform/windows_text.h"

namespace platform::tls {
namespace {

// The flags ask SChannel for sequence and replay detection and for confidentiality. They also have
// it allocate output tokens itself (TakeToken frees them), read the input as a stream of records,
// and skip its own certificate check. That check is left to VerifyPeer, which runs once the
// handshake reports SEC_E_OK.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

std::string StatusText(SECURITY_STATUS status) {
  // "0x", eight hex digits and the terminator take 11 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

// Why the SSL policy refused a chain, for the log.
std::string PolicyErrorText(DWORD error) {
  // Only the codes listed get plain words; any other code shows in hex through the default.
  // CERT_E_CN_NO_MATCH never arrives here, because VerifyPeer handles it before calling this.
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "its authority is not trusted";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "its chain does not reach a trusted authority";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "it has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "it is not a server certificate";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "it was revoked";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return "its signature does not verify";
    default:
      return "the system refused it (" + StatusText(static_cast<SECURITY_STATUS>(error)) + ")";
  }
}

// Why a chain does not hold, from its trust status; "" when it does.
std::string ChainErrorText(DWORD status) {
  if (status == CERT_TRUST_NO_ERROR) return {};
  // The bits are tested in a fixed order and only the first match is named. For example, an
  // untrusted root that has also expired is reported as "its authority is not trusted".
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "its signature does not verify";
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return "its authority is not trusted";
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return "its chain does not reach a trusted authority";
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return "it has expired or is not yet valid";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "it is not a server certificate";
  if (status & CERT_TRUST_IS_REVOKED) return "it was revoked";
  // A status with none of the listed bits still fails the chain; the text carries its raw value.
  char text[48];
  std::snprintf(text, sizeof text, "its chain does not hold (trust status 0x%08lX)", static_cast<unsigned long>(status));
  return text;
}

// True when `host` is an IPv4 address that the certificate names among its
// alternative names, byte for byte. The system's SSL policy matches names
// only on some systems (Wine), so an address is checked here.
bool NamesAddress(PCCERT_CONTEXT certificate, const std::string& host) {
  in_addr address{};
  // Only dotted IPv4 text passes inet_pton. A DNS name or an IPv6 literal answers false here, so
  // VerifyPeer reports a wrong host for it.
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* names = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  CERT_ALT_NAME_INFO* decoded = nullptr;
  DWORD size = 0;
  // A certificate with no alternative-name extension, or one that does not decode, names no
  // address.
  if (!names || !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, names->Value.pbData,
                                     names->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
    return false;
  }
  bool named = false;
  for (DWORD i = 0; i < decoded->cAltEntry && !named; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
    named = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == sizeof address &&
            std::memcmp(entry.IPAddress.pbData, &address, sizeof address) == 0;
  }
  // CRYPT_DECODE_ALLOC_FLAG has the decoder allocate with LocalAlloc, so LocalFree releases it.
  LocalFree(decoded);
  return named;
}

// Takes the bytes `buffer` left unprocessed at the end of `input`.
void KeepExtra(const SecBuffer& buffer, std::string* input) {
  // SECBUFFER_EXTRA counts the unused bytes at the tail of the input, so only those last cbBuffer
  // bytes are kept. For example, 300 bytes in with 40 extra leaves the final 40. Any other buffer
  // type, or a count larger than the input, is taken as nothing left over.
  if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0 && buffer.cbBuffer <= input->size()) {
    input->erase(0, input->size() - buffer.cbBuffer);
  } else {
    input->clear();
  }
}

// Moves a token SChannel allocated into *output.
void TakeToken(SecBuffer& buffer, std::string* output) {
  // Nulling pvBuffer keeps a second call from appending or freeing the same block again.
  if (buffer.pvBuffer) {
    output->append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
    FreeContextBuffer(buffer.pvBuffer);
    buffer.pvBuffer = nullptr;
  }
}

// One client connection. Start gets the credentials, then Handshake runs until Done; after that
// Decrypt and Encrypt carry data, and Shutdown yields the close token. input_ is shared, so bytes
// left after the handshake feed the first Decrypt.
class SchannelSession : public Session {
 public:
  // Each flag is set only after its handle was made, so a session whose Start failed frees nothing
  // it never got.
  ~SchannelSession() override {
    if (haveContext_) DeleteSecurityContext(&context_);
    if (haveCredentials_) FreeCredentialsHandle(&credentials_);
  }

  bool Start(const std::string& host, TlsError* error) {
    // host_ goes into error texts; wideHost_ is the target name for SChannel and the server name
    // for the SSL policy.
    host_ = host;
    if (!windows::Utf8ToWide(host, &wideHost_)) {
      *error = {TlsFailure::Handshake, "the host name is not valid UTF-8"};
      return false;
    }
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // No client certificate; the server's is checked by VerifyPeer.
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    // UNISP_NAME_W selects the SChannel package; the const_cast is there only because the API
    // takes a non-const pointer.
    const SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                  &credentials, nullptr, nullptr, &credentials_, nullptr);
    if (status != SEC_E_OK) {
      *error = {TlsFailure::Handshake, "cannot start TLS: SChannel answered " + StatusText(status)};
      return false;
    }
    haveCredentials_ = true;
    return true;
  }

  // Each call adds the peer's bytes to input_ and loops over InitializeSecurityContextW. Tokens
  // SChannel makes are appended to output for the caller to send, and NeedInput asks for more
  // bytes from the peer.
  Step Handshake(std::string_view input, std::string* output, TlsError* error) override {
    input_.append(input);
    for (;;) {
      SecBuffer in[2] = {{static_cast<ULONG>(input_.size()), SECBUFFER_TOKEN, input_.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
      ULONG attributes = 0;
      // On the first call there is no context and no input: SChannel creates context_ and the
      // opening token. Later calls pass context_ and the buffered bytes.
      const bool first = !haveContext_;
      const SECURITY_STATUS status = InitializeSecurityContextW(
          &credentials_, first ? nullptr : &context_, wideHost_.data(), kContextFlags, 0, 0,
          first ? nullptr : &inDesc, 0, &context_, &outDesc, &attributes, nullptr);
      // The flag is set only when a context was created, so the destructor never deletes one that
      // was never made.
      if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) haveContext_ = true;
      // The token is taken before the status is judged, so whatever SChannel produced is sent and
      // its memory freed on every path.
      TakeToken(out[0], output);
      // A partial record stays in input_ whole and is offered again once more bytes arrive.
      if (status == SEC_E_INCOMPLETE_MESSAGE) return Step::NeedInput;
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // asked for a client certificate: go on without
      if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) {
        *error = {TlsFailure::Handshake, "the TLS handshake with " + host_ + " failed (" + StatusText(status) + ")"};
        return Step::Failed;
      }
      // After SEC_E_OK, any extra bytes are the peer's first records after the handshake; they
      // stay in input_ for Decrypt.
      if (!first) KeepExtra(in[1], &input_);
      if (status == SEC_E_OK) return VerifyPeer(error) ? Step::Done : Step::Failed;
      // If unused bytes remain, the loop feeds them in again without waiting for the peer.
      if (input_.empty()) return Step::NeedInput;
    }
  }

  // Decrypts every whole record input_ holds and appends its plaintext. A trailing partial record
  // waits in input_ for the next call.
  Step Decrypt(std::string_view input, std::string* plain, std::string*) override {
    input_.append(input);
    while (!input_.empty()) {
      // DecryptMessage works in place over input_. The three empty buffers come back describing
      // the header, the plaintext and any extra bytes.
      SecBuffer buffers[4] = {{static_cast<ULONG>(input_.size()), SECBUFFER_DATA, input_.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return Step::NeedInput;
      // The peer closed the connection; unread bytes are dropped and Closed is reported.
      if (status == SEC_I_CONTEXT_EXPIRED) {
        input_.clear();
        return Step::Closed;
      }
      // Renegotiation is not offered, so it is not taken either.
      if (status != SEC_E_OK) return Step::Failed;
      const SecBuffer* extra = nullptr;
      for (const SecBuffer& b : buffers) {
        // Plaintext points into input_, so it is copied out before KeepExtra erases that memory.
        if (b.BufferType == SECBUFFER_DATA && b.pvBuffer) plain->append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA) extra = &b;
      }
      if (extra) {
        KeepExtra(*extra, &input_);
      } else {
        input_.clear();
      }
    }
    // NeedInput also means every whole record was decrypted and more bytes are awaited.
    return Step::NeedInput;
  }

  bool Encrypt(std::string_view plain, std::string* output) override {
    SecPkgContext_StreamSizes sizes{};
    // The header, trailer and largest payload sizes are asked for anew on each call.
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK) return false;
    while (!plain.empty()) {
      // Large writes are cut into records. For example, with a maximum of 16384, 20000 bytes
      // become records carrying 16384 and 3616 bytes.
      const std::size_t length = std::min<std::size_t>(plain.size(), sizes.cbMaximumMessage);
      // The layout is header | payload | trailer, all in one string, so the three buffers point
      // into it.
      std::string record(sizes.cbHeader + length + sizes.cbTrailer, '\0');
      std::memcpy(record.data() + sizes.cbHeader, plain.data(), length);
      SecBuffer buffers[4] = {
          {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<ULONG>(length), SECBUFFER_DATA, record.data() + sizes.cbHeader},
          {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + length},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      if (EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) return false;
      // The counts are read back after EncryptMessage, which sets the sizes it used, rather than
      // taken from the allocated length.
      output->append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      plain.remove_prefix(length);
    }
    return true;
  }

  // Applying SCHANNEL_SHUTDOWN and then calling InitializeSecurityContextW makes the close token,
  // which is appended to output. If the control token is refused, nothing is appended.
  void Shutdown(std::string* output) override {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc tokenDesc{SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(&context_, &tokenDesc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    InitializeSecurityContextW(&credentials_, &context_, wideHost_.data(), kContextFlags, 0, 0, nullptr, 0, nullptr,
                               &outDesc, &attributes, nullptr);
    TakeToken(out, output);
  }

 private:
  // The server's chain must end at a root of the system's stores, be meant
  // for servers and name the host.
  bool VerifyPeer(TlsError* error) {
    PCCERT_CONTEXT certificate = nullptr;
    // A failed query and a null certificate are both reported as no certificate.
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        !certificate) {
      *error = {TlsFailure::Untrusted, UntrustedText(host_, "the server sent no certificate")};
      return false;
    }
    // The certificate, and below it the chain, are freed on every return path.
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> owned(certificate,
                                                                                      &CertFreeCertificateContext);
    // The usage OID is copied into a writable array because rgpszUsageIdentifier holds LPSTR
    // pointers.
    char serverUsage[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverUsage};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    // AND over one identifier demands the server-auth usage; a chain without it gets
    // CERT_TRUST_IS_NOT_VALID_FOR_USAGE.
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The intermediates the server sent are in the certificate's own store.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                                 &chain)) {
      *error = {TlsFailure::Untrusted, UntrustedText(host_, windows::ErrorText(GetLastError()))};
      return false;
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> ownedChain(
        chain, &CertFreeCertificateChain);
    // The chain itself first: Wine's SSL policy lets a chain to an unknown
    // authority pass, so the policy alone is not trusted with it.
    if (const std::string broken = ChainErrorText(chain->TrustStatus.dwErrorStatus); !broken.empty()) {
      *error = {TlsFailure::Untrusted, UntrustedText(host_, broken)};
      return false;
    }
    // AUTHTYPE_SERVER with the server name makes the SSL policy also check that the certificate
    // names the host.
    HTTPSPolicyCallbackData server{};
    server.cbStruct = sizeof server;
    server.dwAuthType = AUTHTYPE_SERVER;
    server.pwszServerName = wideHost_.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &server;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // FALSE means the policy could not be run at all; its verdict on the chain is in
    // status.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
      *error = {TlsFailure::Untrusted, UntrustedText(host_, windows::ErrorText(GetLastError()))};
      return false;
    }
    if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
      if (NamesAddress(certificate, host_)) return true;
      *error = {TlsFailure::WrongHost, WrongHostText(host_)};
      return false;
    }
    // Any other policy error is untrusted, and is worded by PolicyErrorText.
    if (status.dwError != 0) {
      *error = {TlsFailure::Untrusted, UntrustedText(host_, PolicyErrorText(status.dwError))};
      return false;
    }
    return true;
  }

  std::string host_;
  std::wstring wideHost_;
  // credentials_ and context_ hold valid handles only while their have* flags are true.
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  std::string input_;  // bytes from the peer not yet taken by SChannel
};

}  // namespace

// Returns null, with *error filled, when Start fails; the handshake is left to the caller.
std::unique_ptr<Session> NewClientSession(const std::string& host, TlsError* error) {
  auto session = std::make_unique<SchannelSession>();
  if (!session->Start(host, error)) return nullptr;
  return session;
}

}  // namespace platform::tls
