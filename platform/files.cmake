# Files written from archives: read-only input, staged output, folder levels,
# and raw inflate (the only place that links the compression library).
find_package(ZLIB REQUIRED)
add_library(platform_files STATIC
  read_only_file.cpp
  staged_file.cpp
  folder_levels.cpp
  inflate.cpp
)
target_include_directories(platform_files PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_files PUBLIC platform_system PRIVATE ZLIB::ZLIB)
