# (no sources yet)
add_library(platform_process INTERFACE)
target_link_libraries(platform_process INTERFACE platform_system)
