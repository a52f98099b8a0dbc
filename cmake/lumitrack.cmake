# lt_test(<name> SOURCES <files...> LIBS <libs...> [LOCKS <resource...>] [ENV <VAR=value...>])
# Builds one GoogleTest binary and registers each of its cases with ctest.
function(lt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LOCKS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LT_BUILD_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
  if(T_LOCKS)
    list(APPEND props RESOURCE_LOCK "${T_LOCKS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES ${props})
endfunction()
