# HTTP client (libcurl here, WinHTTP on Windows) and TLS over the layer's TCP
# (OpenSSL here, SChannel on Windows); none of them shows above the layer.
if(WIN32)
  add_library(platform_net STATIC http_client_text.cpp http_client_windows.cpp tls_stream.cpp tls_stream_windows.cpp)
  target_link_libraries(platform_net PUBLIC platform_system PRIVATE winhttp secur32 crypt32 ws2_32)
else()
  find_package(CURL REQUIRED)
  add_library(platform_net STATIC http_client_text.cpp http_client_curl.cpp tls_stream.cpp tls_stream_openssl.cpp)
  target_link_libraries(platform_net PUBLIC platform_system PRIVATE CURL::libcurl OpenSSL::SSL)
endif()

# The https peers of a test run (testing/tls_peers.sh: a test authority and
# nginx), started once for every test that names the fixture tls_peers. They
# run on the host, also when the tests run under Wine, where the fixture
# adds the authority to the prefix's root store for the run and takes it
# out again (testing/trust_authority.cpp): Windows trusts only its store.
set(LT_TLS_PEERS_DIR ${CMAKE_BINARY_DIR}/tls_peers)
set(LT_TLS_PEERS_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/testing/tls_peers.sh)
add_test(NAME tls_peers_start COMMAND bash ${LT_TLS_PEERS_SCRIPT} start ${LT_TLS_PEERS_DIR})
add_test(NAME tls_peers_stop COMMAND bash ${LT_TLS_PEERS_SCRIPT} stop ${LT_TLS_PEERS_DIR})
set_tests_properties(tls_peers_start PROPERTIES FIXTURES_SETUP tls_peers)
set_tests_properties(tls_peers_stop PROPERTIES FIXTURES_CLEANUP tls_peers)
if(WIN32)
  add_executable(trust_authority testing/trust_authority.cpp)
  target_include_directories(trust_authority PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(trust_authority PRIVATE crypt32)
  add_test(NAME tls_peers_trust COMMAND trust_authority add ${LT_TLS_PEERS_DIR}/authority/ca.pem)
  add_test(NAME tls_peers_untrust COMMAND trust_authority remove ${LT_TLS_PEERS_DIR}/authority/ca.pem)
  set_tests_properties(tls_peers_trust PROPERTIES FIXTURES_SETUP tls_peers DEPENDS tls_peers_start)
  set_tests_properties(tls_peers_untrust PROPERTIES FIXTURES_CLEANUP tls_peers)
endif()

lt_test(platform_net_test SOURCES http_client_test.cpp tls_stream_test.cpp LIBS platform_net FIXTURES tls_peers)
