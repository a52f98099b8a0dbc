# HTTP client; libcurl stays behind it.
find_package(CURL REQUIRED)
add_library(platform_net STATIC http_client.cpp)
target_link_libraries(platform_net PUBLIC platform_system PRIVATE CURL::libcurl)
