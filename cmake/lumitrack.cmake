# lt_test(<name> SOURCES <files...> LIBS <libs...> [LOCKS <resource...>] [ENV <VAR=value...>]
#         [TIMEOUT <seconds>] [FIXTURES <fixture...>] [LOCALE <gtest filter> <locale>])
# Builds one GoogleTest binary and registers each of its cases with ctest.
# The environment is set by the binary's own main (cmake/test_main.cpp): ctest's
# per-test ENVIRONMENT does not survive test discovery with more than one entry.
# TIMEOUT gives each case a limit of its own, over ctest's --timeout.
# FIXTURES names ctest fixtures the cases need (tls_peers: the https peers,
# platform/net.cmake); ctest starts them first, also for a run with -R.
# LOCALE runs the cases the filter picks with LC_ALL=<locale> given by ctest:
# under Wine a program takes its system code page from the locale it starts
# in, before its main could set anything.
function(lt_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LOCKS;ENV;FIXTURES;LOCALE" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/test_main.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  string(REPLACE ";" "\\;" env_text "${T_ENV}")
  target_compile_definitions(${name} PRIVATE
    LT_BUILD_DIR="${CMAKE_BINARY_DIR}" "LT_TEST_ENV=\"${env_text}\"")
  set(props "")
  if(T_LOCKS)
    list(APPEND props RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_TIMEOUT)
    list(APPEND props TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  set(discover DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30)
  if(T_LOCALE)
    list(LENGTH T_LOCALE count)
    if(NOT count EQUAL 2)
      message(FATAL_ERROR "lt_test(${name}): LOCALE takes a gtest filter and a locale")
    endif()
    list(GET T_LOCALE 0 filter)
    list(GET T_LOCALE 1 locale)
    gtest_discover_tests(${name} ${discover} TEST_FILTER "${filter}"
      PROPERTIES ENVIRONMENT "LC_ALL=${locale}" ${props})
    list(APPEND discover TEST_FILTER "-${filter}")
  endif()
  if(props)
    list(PREPEND props PROPERTIES)
  endif()
  gtest_discover_tests(${name} ${discover} ${props})
endfunction()
