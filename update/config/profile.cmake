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

# The binary gets a folder of its own: the log goes beside the program, and
# its cases share that folder, so they also run one at a time. Its texts are
# UTF-8 whatever the machine's code page.
lt_test(update_profile_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/product_profile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_path_test.cpp
  LIBS update_config
  LOCKS update_profile_log
  ENV LUMITRACK_CODEPAGE=UTF-8
)
set_target_properties(update_profile_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/profile_test)
add_dependencies(update_profile_test proc_echo)
target_compile_definitions(update_profile_test PRIVATE
  PROFILE_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/testdata"
  PROC_ECHO="$<TARGET_FILE:proc_echo>")

if(WIN32)
  # Windows programs carry a real version resource, so nothing stamps them at
  # run time: the build links a program with one, by the mingw binutils.
  set(stamped_dir ${CMAKE_CURRENT_BINARY_DIR}/stamped)
  set(stamped ${stamped_dir}/stamped.exe)
  add_custom_command(OUTPUT ${stamped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stamped_dir}
    COMMAND x86_64-w64-mingw32-as ${PROJECT_SOURCE_DIR}/platform/testdata/pe/entry.s -o ${stamped_dir}/entry.o
    COMMAND x86_64-w64-mingw32-windres --preprocessor=cat ${CMAKE_CURRENT_LIST_DIR}/testdata/stamped_version.rc
            -O coff -o ${stamped_dir}/version.o
    COMMAND x86_64-w64-mingw32-ld -e start --subsystem console -o ${stamped} ${stamped_dir}/entry.o
            ${stamped_dir}/version.o
    DEPENDS ${PROJECT_SOURCE_DIR}/platform/testdata/pe/entry.s ${CMAKE_CURRENT_LIST_DIR}/testdata/stamped_version.rc
    VERBATIM)
  add_custom_target(update_stamped_program DEPENDS ${stamped})
  add_dependencies(update_profile_test update_stamped_program)
  target_compile_definitions(update_profile_test PRIVATE STAMPED_PROGRAM="${stamped}")
else()
  # Linux programs get their version note from stamp_version, a build tool.
  add_dependencies(update_profile_test stamp_version)
  target_compile_definitions(update_profile_test PRIVATE STAMP_VERSION="$<TARGET_FILE:stamp_version>")
endif()
