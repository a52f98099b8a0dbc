# Digests (MD5, SHA-256, SHA-512) and release signatures. The digests' back
# end is the system's: libcrypto here, the system's own hashing (CNG) on
# Windows. Ed25519 checks are libcrypto's here; Windows has none, so there
# the layer's own verifier (ed25519*.cpp) checks signed releases. It is
# built and tested here too, against libcrypto's signatures. Both read the
# public key and refuse weak ones through signing.cpp.
set(LT_ED25519_SOURCES ed25519.cpp ed25519_field.cpp)
if(WIN32)
  add_library(platform_signing STATIC digest.cpp digest_windows.cpp signing.cpp signing_windows.cpp
              ${LT_ED25519_SOURCES})
  target_link_libraries(platform_signing PUBLIC platform_system PRIVATE bcrypt)
else()
  add_library(platform_signing STATIC digest.cpp digest_openssl.cpp signing.cpp signing_openssl.cpp
              ${LT_ED25519_SOURCES})
  target_link_libraries(platform_signing PUBLIC platform_system PRIVATE OpenSSL::Crypto)
endif()
target_include_directories(platform_signing PUBLIC ${PROJECT_SOURCE_DIR})

if(WIN32)
  lt_test(platform_digest_test SOURCES digest_test.cpp ed25519_test.cpp LIBS platform_signing)
else()
  lt_test(platform_digest_test SOURCES digest_test.cpp ed25519_test.cpp ed25519_openssl_test.cpp
          LIBS platform_signing)
endif()
