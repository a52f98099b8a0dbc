# Digests (MD5, SHA-256) and release signatures. The digests' back end is the
# system's: libcrypto here, the system's own hashing on Windows.
if(WIN32)
  set(LT_DIGEST_BACKEND digest_windows.cpp)
else()
  set(LT_DIGEST_BACKEND digest_openssl.cpp)
endif()
add_library(platform_signing STATIC digest.cpp ${LT_DIGEST_BACKEND} signing.cpp)
target_include_directories(platform_signing PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_signing PUBLIC platform_system PRIVATE OpenSSL::Crypto)

lt_test(platform_digest_test SOURCES digest_test.cpp LIBS platform_signing)
