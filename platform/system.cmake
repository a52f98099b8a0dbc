# Code-page conversion: iconv here, the system's converters on Windows. The
# Windows back end has the pieces below so far; what needs the others is not
# built there yet (see the top CMakeLists).
if(WIN32)
  add_library(platform_system STATIC
    code_page_windows.cpp
    machine_root.cpp
    system_folders_windows.cpp
    environment_windows.cpp
    module_path_windows.cpp
    working_folder_windows.cpp
    debug_trace_windows.cpp
    drives.cpp
    drives_windows.cpp
    system_info.cpp
    system_info_windows.cpp
    system_locale_windows.cpp
    file_io_windows.cpp
    file_blocks_windows.cpp
    unique_fd_windows.cpp
    windows_text.cpp
    windows_files.cpp
    path_rules.cpp
    registry_store.cpp
    registry_windows.cpp
    file_tree_windows.cpp
    dynamic_library_windows.cpp
    positional_file_windows.cpp
    console_windows.cpp
    socket_windows.cpp
    tcp_socket.cpp
    tcp_client.cpp
    proxy.cpp
    proxy_windows.cpp
    directory_watch.cpp
    directory_watch_tree.cpp
    directory_watch_windows.cpp
  )
else()
  add_library(platform_system STATIC
    code_page_iconv.cpp
    machine_root.cpp
    system_folders_posix.cpp
    file_io_posix.cpp
    file_tree_linux.cpp
    environment_posix.cpp
    system_locale_posix.cpp
    registry_posix.cpp
    registry_store.cpp
    drives.cpp
    drives_linux.cpp
    directory_watch.cpp
    directory_watch_tree.cpp
    directory_watch_linux.cpp
    debug_trace_posix.cpp
    module_path_linux.cpp
    working_folder_posix.cpp
    dynamic_library_linux.cpp
    system_info.cpp
    system_info_linux.cpp
    termination_posix.cpp
    termination_common.cpp
    socket_posix.cpp
    tcp_socket.cpp
    tcp_client.cpp
    unique_fd_posix.cpp
    proxy.cpp
    proxy_posix.cpp
    positional_file_linux.cpp
    file_blocks_posix.cpp
    console_posix.cpp
    path_rules.cpp
  )
endif()
target_sources(platform_system PRIVATE registry_text.cpp)
target_include_directories(platform_system PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_system PUBLIC Threads::Threads common_text PRIVATE ${CMAKE_DL_LIBS})
if(WIN32)
  target_link_libraries(platform_system PRIVATE iphlpapi shell32 ole32 ntdll ws2_32 winhttp)
endif()

# A library that keeps a Windows-style file name, loaded by the tests.
add_library(platform_probe_library MODULE testdata/probe_library.cpp)
set_target_properties(platform_probe_library PROPERTIES
  PREFIX "" OUTPUT_NAME "probe" SUFFIX ".dll")

# Writes to the registry from a process of its own, for the multi-process test.
add_executable(registry_writer testing/registry_writer.cpp)
target_link_libraries(registry_writer PRIVATE platform_system)

# platform_process starts the helper programs.
if(WIN32)
  lt_test(platform_system_test SOURCES path_rules_test.cpp code_page_test.cpp file_io_test.cpp debug_trace_test.cpp
          module_path_test.cpp drives_test.cpp system_info_test.cpp tcp_socket_test.cpp proxy_test.cpp directory_watch_test.cpp
          directory_watch_tree_test.cpp
          registry_test.cpp registry_windows_test.cpp dynamic_library_test.cpp file_tree_test.cpp positional_file_test.cpp
          working_folder_test.cpp
          LIBS platform_system platform_process)
else()
  lt_test(platform_system_test
    SOURCES registry_test.cpp drives_test.cpp debug_trace_test.cpp dynamic_library_test.cpp proxy_test.cpp
            file_blocks_test.cpp path_rules_test.cpp code_page_test.cpp file_io_test.cpp module_path_test.cpp
            system_info_test.cpp file_tree_test.cpp positional_file_test.cpp tcp_socket_test.cpp working_folder_test.cpp
            directory_watch_tree_test.cpp
    LIBS platform_system platform_process)
endif()
target_compile_definitions(platform_system_test PRIVATE
  LT_PLATFORM_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
  LT_PROBE_LIBRARY="$<TARGET_FILE:platform_probe_library>"
  REGISTRY_WRITER="$<TARGET_FILE:registry_writer>")
add_dependencies(platform_system_test platform_probe_library registry_writer)
