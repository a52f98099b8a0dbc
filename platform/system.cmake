add_library(platform_system STATIC
  machine_root.cpp
  file_io.cpp
  system_locale.cpp
)
target_include_directories(platform_system PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_system PUBLIC Threads::Threads PRIVATE ${CMAKE_DL_LIBS})
