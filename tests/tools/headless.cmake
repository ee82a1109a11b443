# The headless runner: its replay scripts, its command line, and the demo set
# run end to end on the whole board through it.
target_link_libraries(tools_replay_test PRIVATE qmch_headless)

add_test(NAME headless_runner_command_line
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/headless_cli_test.sh $<TARGET_FILE:qmch-headless>
          ${CMAKE_BINARY_DIR}/demo/qmch.zip)
set_tests_properties(headless_runner_command_line PROPERTIES TIMEOUT 300)
