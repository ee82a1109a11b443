# The real program under a virtual display, driven with xdotool; the demo set
# stands in for the player's zip.
set(qmch_demo_zip ${CMAKE_BINARY_DIR}/demo/qmch.zip)
add_test(NAME shell_window_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_window_under_xvfb PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)

# The same program told to crash at once: message box, crash log, exit code 3.
add_test(NAME shell_crash_report_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/crash_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_crash_report_under_xvfb PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)
