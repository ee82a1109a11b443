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

# Saved and loaded states through the runner, each run a process of its own.
add_test(NAME headless_runner_states
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headless/headless_state_test.sh $<TARGET_FILE:qmch-headless>
          ${CMAKE_BINARY_DIR}/demo/qmch.zip)
set_tests_properties(headless_runner_states PROPERTIES TIMEOUT 600)

# A set the catalogue does not know (the demo program with its code moved):
# refused, imported anyway, and played interpreted and recompiled like the
# demo set, learning what the derived code map misses.
add_test(NAME headless_moved_set
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headless/moved_set_test.sh $<TARGET_FILE:qmch-headless>
          ${CMAKE_BINARY_DIR}/demo/qmch.zip ${CMAKE_BINARY_DIR}/demo/moved/qmch.zip)
set_tests_properties(headless_moved_set PROPERTIES TIMEOUT 900 COST 100)
# Under the sanitizers the runs are several times slower: 800 frames still
# take the moved program through its jump tables, learnt and recompiled.
if(QMCH_SANITIZE)
  set_tests_properties(headless_moved_set PROPERTIES ENVIRONMENT QMCH_MOVED_FRAMES=800)
endif()

# The regression recordings replayed, each ending on its expected state hash.
add_test(NAME headless_recordings
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headless/recordings_test.sh $<TARGET_FILE:qmch-headless>
          ${CMAKE_BINARY_DIR}/demo/qmch.zip ${CMAKE_BINARY_DIR}/demo/moved/qmch.zip)
set_tests_properties(headless_recordings PROPERTIES TIMEOUT 300)
