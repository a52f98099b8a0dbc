# (no sources yet)
add_library(platform_window INTERFACE)
target_link_libraries(platform_window INTERFACE platform_system)
