# Digests (MD5, SHA-256) and release signatures. The digests' back end is the
# system's: libcrypto here, the system's own hashing (CNG) on Windows, where
# the Ed25519 signatures are not built yet.
if(WIN32)
  add_library(platform_signing STATIC digest.cpp digest_windows.cpp)
  target_link_libraries(platform_signing PUBLIC platform_system PRIVATE bcrypt)
else()
  add_library(platform_signing STATIC digest.cpp digest_openssl.cpp signing.cpp)
  target_link_libraries(platform_signing PUBLIC platform_system PRIVATE OpenSSL::Crypto)
endif()
target_include_directories(platform_signing PUBLIC ${PROJECT_SOURCE_DIR})

lt_test(platform_digest_test SOURCES digest_test.cpp LIBS platform_signing)
