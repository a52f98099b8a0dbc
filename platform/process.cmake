# Windows programs with and without a version resource, made by the mingw-w64
# binutils at build time so the reader is tested on real linker output.
# `pe_fixture(<out> <tool prefix> <with version resource>)`
set(PE_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/pe)
set(PE_FIXTURES)
function(pe_fixture out prefix with_version)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/testdata/pe)
  set(obj ${PE_FIXTURE_DIR}/${out}.entry.o)
  set(objs ${obj})
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PE_FIXTURE_DIR}
    COMMAND ${prefix}-as ${src}/entry.s -o ${obj}
    DEPENDS ${src}/entry.s VERBATIM)
  if(with_version)
    set(res ${PE_FIXTURE_DIR}/${out}.res.o)
    # The script uses no preprocessor features; `cat` spares a mingw compiler.
    add_custom_command(OUTPUT ${res}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PE_FIXTURE_DIR}
      COMMAND ${prefix}-windres --preprocessor=cat ${src}/version.rc -O coff -o ${res}
      DEPENDS ${src}/version.rc VERBATIM)
    list(APPEND objs ${res})
  endif()
  add_custom_command(OUTPUT ${PE_FIXTURE_DIR}/${out}
    COMMAND ${prefix}-ld -e start --subsystem console -o ${PE_FIXTURE_DIR}/${out} ${objs}
    DEPENDS ${objs} VERBATIM)
  set(PE_FIXTURES ${PE_FIXTURES} ${PE_FIXTURE_DIR}/${out} PARENT_SCOPE)
endfunction()

# Without the tools the fixtures are not built and the reader's tests fail
# saying what to install; nothing is skipped.
find_program(MINGW64_WINDRES x86_64-w64-mingw32-windres)
find_program(MINGW32_WINDRES i686-w64-mingw32-windres)
if(MINGW64_WINDRES)
  pe_fixture(version64.exe x86_64-w64-mingw32 ON)
  pe_fixture(plain64.exe x86_64-w64-mingw32 OFF)
else()
  message(WARNING "binutils-mingw-w64-x86-64 missing: the PE version-reader tests will fail")
endif()
if(MINGW32_WINDRES)
  pe_fixture(version32.exe i686-w64-mingw32 ON)
else()
  message(WARNING "binutils-mingw-w64-i686 missing: the 32-bit PE version-reader test will fail")
endif()
add_custom_target(platform_pe_fixtures DEPENDS ${PE_FIXTURES})

# Child processes, the process list and opening with the desktop, each a
# shared part (if any) over a back end per system.
if(WIN32)
  set(process_backend process_children_windows.cpp process_list_windows.cpp shell_open_windows.cpp)
else()
  set(process_backend process_children_linux.cpp process_list_linux.cpp shell_open_posix.cpp)
endif()
add_library(platform_process STATIC process_list.cpp command_line.cpp version_info.cpp ${process_backend})
target_link_libraries(platform_process PUBLIC platform_system)
if(WIN32)
  target_link_libraries(platform_process PRIVATE ntdll shell32)
endif()

# Helper programs the tests start.
add_executable(proc_echo testing/proc_echo.cpp)
if(WIN32)
  target_link_libraries(proc_echo PRIVATE shell32)
endif()
add_executable(proc_child testing/proc_child.cpp)
target_link_libraries(proc_child PRIVATE platform_process)
# Stamps the version record into test programs (tests, suite-sim, the browser tests).
add_executable(stamp_version testing/stamp_version.cpp)
target_link_libraries(stamp_version PRIVATE platform_process)

lt_test(platform_process_test
  SOURCES command_line_test.cpp process_test.cpp version_info_test.cpp version_info_stamp_test.cpp console_test.cpp
  LIBS platform_process)
add_dependencies(platform_process_test proc_echo proc_child stamp_version platform_pe_fixtures)
target_compile_definitions(platform_process_test PRIVATE
  PROC_ECHO="$<TARGET_FILE:proc_echo>"
  PROC_CHILD="$<TARGET_FILE:proc_child>"
  STAMP_VERSION="$<TARGET_FILE:stamp_version>"
  PE_FIXTURE_DIR="${PE_FIXTURE_DIR}")
