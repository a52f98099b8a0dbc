// Adds a test authority to the machine's root store, or takes it out again:
//   trust_authority add|remove CA.pem
// The https tests under Wine run with it added to the run's prefix (the
// fixture tls_peers), as Windows trusts only what its stores hold.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/testing/eventually.h"
#include "platform/testing/files.h"

int main(int argc, char** argv) {
  const bool add = argc == 3 && std::strcmp(argv[1], "add") == 0;
  if (argc != 3 || (!add && std::strcmp(argv[1], "remove") != 0)) {
    std::fprintf(stderr, "usage: trust_authority add|remove CA.pem\n");
    return 2;
  }
  const std::string pem = platform::testing::ReadFile(argv[2]);
  DWORD size = 0;
  if (pem.empty() || !CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                           nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "trust_authority: %s holds no certificate\n", argv[2]);
    return 1;
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  PCCERT_CONTEXT certificate =
      CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  bool done = false;
  if (certificate && store) {
    if (add) {
      done = CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else {
      PCCERT_CONTEXT held = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate,
                                                       nullptr);
      done = !held || CertDeleteCertificateFromStore(held);  // deleting frees `held`
    }
  }
  const DWORD error = GetLastError();
  if (store) CertCloseStore(store, 0);
  if (certificate) CertFreeCertificateContext(certificate);
  if (!done) {
    std::fprintf(stderr, "trust_authority: cannot %s %s (error %lu)\n", argv[1], argv[2], error);
    return 1;
  }
  std::printf("trust_authority: %s %s\n", add ? "trusted" : "no longer trusted:", argv[2]);
  return 0;
}
