# The headless runner: its replay scripts, its command line, and the demo set
# run end to end on the whole board through it.
target_link_libraries(headless_replay_test PRIVATE qmch_headless)

add_test(NAME headless_runner_command_line
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headless/headless_cli_test.sh $<TARGET_FILE:qmch-headless>
          ${CMAKE_BINARY_DIR}/demo/qmch.zip)
set_tests_properties(headless_runner_command_line PROPERTIES TIMEOUT 300)

# The demo set on the whole board needs the built set and the runner's library.
target_link_libraries(headless_demo_board_test PRIVATE qmch_headless)
add_dependencies(headless_demo_board_test demo_set)
