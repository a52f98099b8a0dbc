# Application object, message windows (in and across processes), named mutexes,
# dialogs, the notification area, context menus and the local page view.
if(WIN32)
  # Named mutexes so far; message windows and the rest come with the rest of
  # the Windows back end. The tests across processes need the child-process
  # helper, which needs termination requests.
  add_library(platform_window STATIC named_mutex_windows.cpp)
  target_link_libraries(platform_window PUBLIC platform_system)
  lt_test(platform_window_test SOURCES named_mutex_test.cpp LIBS platform_window platform_process)
  return()
endif()

add_library(platform_window STATIC
  application.cpp
  abstract_socket.cpp
  message_window.cpp
  window_link.cpp
  named_mutex.cpp
  log_view.cpp
  dialog.cpp
  tray.cpp
  tray_records.cpp
  popup_menu.cpp
  popup_menu_qt.cpp
  html_view.cpp
  html_page.cpp
)
set_target_properties(platform_window PROPERTIES AUTOMOC ON)
target_link_libraries(platform_window PUBLIC platform_system PRIVATE Qt6::Core Qt6::Widgets)

# Helper programs the tests run as separate processes.
foreach(helper win_mutex win_window win_send)
  add_executable(${helper} testing/${helper}.cpp)
  target_link_libraries(${helper} PRIVATE platform_window)
endforeach()

lt_test(platform_window_test
  SOURCES named_mutex_test.cpp named_mutex_process_test.cpp message_window_test.cpp window_link_test.cpp dialog_test.cpp
          html_view_test.cpp html_view_network_test.cpp html_page_test.cpp
          tray_test.cpp log_view_test.cpp
          testing/child_process.cpp
  LIBS platform_window platform_process
  ENV "LUMITRACK_SYSROOT=${CMAKE_CURRENT_BINARY_DIR}/window_test_root")
target_compile_definitions(platform_window_test PRIVATE
  WIN_MUTEX="$<TARGET_FILE:win_mutex>"
  WIN_WINDOW="$<TARGET_FILE:win_window>"
  WIN_SEND="$<TARGET_FILE:win_send>")
add_dependencies(platform_window_test win_mutex win_window win_send)
