# Files written from archives: staged output, folder levels, error texts,
# and raw inflate (the only place that links the compression library; on
# Windows the static mingw build of it, so no DLL is needed beside the programs).
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
if(WIN32)
  add_library(platform_files STATIC
    system_error_windows.cpp
    staged_file.cpp
    staged_file_windows.cpp
    folder_levels.cpp
    folder_levels_windows.cpp
    inflate.cpp
  )
else()
  add_library(platform_files STATIC
    system_error_posix.cpp
    staged_file.cpp
    staged_file_posix.cpp
    folder_levels.cpp
    folder_levels_posix.cpp
    inflate.cpp
  )
endif()
target_include_directories(platform_files PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_files PUBLIC platform_system PRIVATE ZLIB::ZLIB)

if(WIN32)
  # Not the link case: Wine 8 makes links (CreateSymbolicLinkW) that its own
  # calls then cannot open.
  lt_test(platform_files_test SOURCES files_test.cpp LIBS platform_files)
else()
  lt_test(platform_files_test SOURCES files_test.cpp files_link_test.cpp LIBS platform_files)
endif()
target_link_libraries(platform_files_test PRIVATE ZLIB::ZLIB)
