# Release signatures over OpenSSL's libcrypto.
add_library(platform_signing STATIC signing.cpp)
target_include_directories(platform_signing PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_signing PRIVATE OpenSSL::Crypto)
