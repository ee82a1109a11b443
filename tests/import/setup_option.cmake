# The real program's "--setup <zip>" option under a virtual display, with the
# project's demo ROM set as the player's zip.
add_test(NAME import_setup_option_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/import/setup_option_test.sh $<TARGET_FILE:qmch>
                 ${CMAKE_BINARY_DIR}/demo/qmch.zip)
set_tests_properties(import_setup_option_under_xvfb PROPERTIES TIMEOUT 120 RESOURCE_LOCK game_window)
