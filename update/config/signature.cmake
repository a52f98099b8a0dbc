# Signed releases and signed check answers: the messages a maker signs and the updater's checks of them.
# A library of its own, so the reference server signs with the same code.
add_library(update_release_signature STATIC ${CMAKE_CURRENT_LIST_DIR}/release_signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer_signature.cpp)
target_include_directories(update_release_signature PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(update_release_signature PUBLIC platform_signing platform_system common_text)
target_link_libraries(update_config PUBLIC update_release_signature)

# Its test signs releases, which only the reference server's system does.
if(NOT WIN32)
  lt_test(update_release_signature_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/release_signature_test.cpp
    LIBS update_release_signature platform_system)
endif()
