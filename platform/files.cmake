# Files written from archives: staged output, folder levels, error texts,
# and raw inflate (the only place that links the compression library).
find_package(ZLIB REQUIRED)
add_library(platform_files STATIC
  system_error.cpp
  staged_file.cpp
  folder_levels.cpp
  inflate.cpp
)
target_include_directories(platform_files PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_files PUBLIC platform_system PRIVATE ZLIB::ZLIB)
