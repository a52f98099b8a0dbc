# Code-page conversion: iconv here, the system's converters on Windows.
if(WIN32)
  set(LT_CODE_PAGE_BACKEND code_page_windows.cpp)
else()
  set(LT_CODE_PAGE_BACKEND code_page_iconv.cpp)
endif()
add_library(platform_system STATIC
  ${LT_CODE_PAGE_BACKEND}
  machine_root.cpp
  file_io.cpp
  file_tree.cpp
  environment.cpp
  system_locale.cpp
  registry.cpp
  drives.cpp
  directory_watch.cpp
  debug_trace.cpp
  module_path.cpp
  dynamic_library.cpp
  system_info.cpp
  termination.cpp
  tcp_socket.cpp
  unique_fd.cpp
  tcp_client.cpp
  proxy.cpp
  positional_file.cpp
  file_blocks.cpp
  console.cpp
  path_rules.cpp
)
target_include_directories(platform_system PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_system PUBLIC Threads::Threads common_text PRIVATE ${CMAKE_DL_LIBS})

# A library that keeps a Windows-style file name, loaded by the tests.
add_library(platform_probe_library MODULE testdata/probe_library.cpp)
set_target_properties(platform_probe_library PROPERTIES
  PREFIX "" OUTPUT_NAME "probe" SUFFIX ".dll")

lt_test(platform_system_test
  SOURCES registry_test.cpp drives_test.cpp debug_trace_test.cpp dynamic_library_test.cpp proxy_test.cpp
          file_blocks_test.cpp path_rules_test.cpp
  LIBS platform_system)
target_compile_definitions(platform_system_test PRIVATE
  LT_PLATFORM_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
  LT_PROBE_LIBRARY="$<TARGET_FILE:platform_probe_library>")
add_dependencies(platform_system_test platform_probe_library)
