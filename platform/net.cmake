# HTTP client: libcurl here, WinHTTP on Windows; neither shows above it.
if(WIN32)
  add_library(platform_net STATIC http_client_text.cpp http_client_windows.cpp)
  target_link_libraries(platform_net PUBLIC platform_system PRIVATE winhttp)
else()
  find_package(CURL REQUIRED)
  add_library(platform_net STATIC http_client_text.cpp http_client_curl.cpp)
  target_link_libraries(platform_net PUBLIC platform_system PRIVATE CURL::libcurl)
endif()

lt_test(platform_net_test SOURCES http_client_test.cpp LIBS platform_net)
