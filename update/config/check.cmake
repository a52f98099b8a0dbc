# Update check and manifest, feedback reports and usage statistics.
target_sources(update_config PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/update_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statistics.cpp
)
target_link_libraries(update_config PUBLIC platform update_base)

# Runs against the reference server and the substitute statistics library as
# real peers. The binary has a folder of its own: the log goes beside the
# program and the cases read it, so they run one at a time.
set(CHECK_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/update_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/feedback_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statistics_test.cpp
  ${PROJECT_SOURCE_DIR}/platform/testing/child_process.cpp)
if(NOT WIN32)
  # Windows answers machine facts from the system, not the root's machine.ini,
  # registry files and drive folders these cases invent.
  list(APPEND CHECK_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/machine_facts_test.cpp)
  # The reference server signs its answers only where Ed25519 keys can be made.
  list(APPEND CHECK_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_check_native_test.cpp)
endif()
lt_test(update_check_test
  SOURCES ${CHECK_TEST_SOURCES}
  LIBS update_config
  LOCKS update_check_log
  # Its log texts are UTF-8 whatever the machine's code page.
  ENV LUMITRACK_CODEPAGE=UTF-8
  # Checks and reports over https.
  FIXTURES tls_peers
)
set_target_properties(update_check_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/check_test)
add_dependencies(update_check_test update-server evrc evrc_without_event_count stamp_version)
target_compile_definitions(update_check_test PRIVATE
  UPDATE_SERVER="$<TARGET_FILE:update-server>"
  EVRC_FOLDER="$<TARGET_FILE_DIR:evrc>/"
  EVRC_WITHOUT_EVENT_COUNT_FOLDER="$<TARGET_FILE_DIR:evrc_without_event_count>/"
  STAMP_VERSION="$<TARGET_FILE:stamp_version>")
