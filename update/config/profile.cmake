# Product profiles: the edition this updater serves and everything that follows
# from it.
target_sources(update_config PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/product_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/option_flags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/product_editions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/document_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skin_theme.cpp
)
target_link_libraries(update_config PUBLIC platform update_base common_text)

# Its test starts stamped programs (stamp_version, a Linux build tool).
if(WIN32)
  return()
endif()

# The binary gets a folder of its own: the log goes beside the program, and
# its cases share that folder, so they also run one at a time.
lt_test(update_profile_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/product_profile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_path_test.cpp
  LIBS update_config
  LOCKS update_profile_log
)
set_target_properties(update_profile_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/profile_test)
add_dependencies(update_profile_test proc_echo stamp_version)
target_compile_definitions(update_profile_test PRIVATE
  PROFILE_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/testdata"
  PROC_ECHO="$<TARGET_FILE:proc_echo>"
  STAMP_VERSION="$<TARGET_FILE:stamp_version>")
