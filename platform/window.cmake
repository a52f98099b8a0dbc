# Application object, message windows (in and across processes), named mutexes,
# dialogs, the notification area, context menus and the local page view.
if(WIN32)
  # The system's own windows carry the messages, in and across processes.
  add_library(platform_window STATIC
    application_windows.cpp
    message_window.cpp
    message_window_windows.cpp
    named_mutex_windows.cpp
    termination_windows.cpp
    termination_common.cpp
  )
  target_link_libraries(platform_window PUBLIC platform_system PRIVATE user32)
  # Dialogs of common controls, the shell's notification area, menus, the log
  # view and a plain page view over a rich edit control.
  target_sources(platform_window PRIVATE
    dialog.cpp
    dialog_windows.cpp
    skin_paint_windows.cpp
    windows_image.cpp
    windows_plain_window.cpp
    windows_display.cpp
    popup_menu.cpp
    popup_menu_windows.cpp
    tray_records.cpp
    tray_windows.cpp
    log_view_windows.cpp
    html_page.cpp
    html_view_windows.cpp
  )
  target_link_libraries(platform_window PRIVATE comctl32 gdi32 ole32 windowscodecs shell32 advapi32 uuid)
  set(window_system_tests dialog_test.cpp dialog_windows_test.cpp html_view_test.cpp html_view_network_test.cpp
                          html_page_test.cpp tray_test.cpp log_view_test.cpp popup_menu_test.cpp)
else()
  add_library(platform_window STATIC
    application_qt.cpp
    abstract_socket.cpp
    message_window.cpp
    message_window_qt.cpp
    window_link_linux.cpp
    named_mutex_linux.cpp
    log_view_qt.cpp
    dialog.cpp
    dialog_qt.cpp
    tray_qt.cpp
    tray_records.cpp
    popup_menu.cpp
    popup_menu_qt.cpp
    html_view_qt.cpp
    html_page.cpp
  )
  set_target_properties(platform_window PROPERTIES AUTOMOC ON)
  target_link_libraries(platform_window PUBLIC platform_system PRIVATE Qt6::Core Qt6::Widgets)
  set(window_system_tests window_link_linux_test.cpp dialog_test.cpp html_view_test.cpp html_view_network_test.cpp
                          html_page_test.cpp tray_test.cpp log_view_test.cpp popup_menu_test.cpp)
endif()

# Helper programs the tests run as separate processes.
foreach(helper win_mutex win_window win_send)
  add_executable(${helper} testing/${helper}.cpp)
  target_link_libraries(${helper} PRIVATE platform_window)
endforeach()
if(WIN32)
  # The system's own windows and the session's end, as Windows has them.
  list(APPEND window_system_tests message_window_windows_test.cpp termination_windows_test.cpp)
endif()

lt_test(platform_window_test
  SOURCES named_mutex_test.cpp named_mutex_process_test.cpp message_window_test.cpp window_link_test.cpp
          ${window_system_tests}
          testing/child_process.cpp testing/png_pixels.cpp
  LIBS platform_window platform_process platform_files
  ENV "LUMITRACK_SYSROOT=${CMAKE_CURRENT_BINARY_DIR}/window_test_root")
target_compile_definitions(platform_window_test PRIVATE
  WIN_MUTEX="$<TARGET_FILE:win_mutex>"
  WIN_WINDOW="$<TARGET_FILE:win_window>"
  WIN_SEND="$<TARGET_FILE:win_send>")
add_dependencies(platform_window_test win_mutex win_window win_send)
if(WIN32)
  # The page view's network test listens on a socket of its own.
  target_link_libraries(platform_window_test PRIVATE ws2_32)
endif()
