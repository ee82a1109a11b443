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

# Rollback's sync test: 3000 frames of a replayed game, going back 1, 4 and 8
# frames after every frame, recompiled and interpreted (one test per mode, so
# the two can run side by side).
foreach(mode recompiled interpreted)
  add_test(NAME headless_sync_test_${mode}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headless/sync_test.sh $<TARGET_FILE:qmch-headless>
            ${CMAKE_BINARY_DIR}/demo/qmch.zip ${QMCH_ROOT}/bench/game_input.txt ${mode} 1 4 8)
  set_tests_properties(headless_sync_test_${mode} PROPERTIES TIMEOUT 1200 COST 60)
  if(QMCH_SANITIZE)
    set_tests_properties(headless_sync_test_${mode} PROPERTIES ENVIRONMENT QMCH_SYNC_FRAMES=600)
  endif()
endforeach()

# Run-ahead in the runner: pictures shifted by N frames, the sound unchanged.
add_test(NAME headless_run_ahead
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headless/run_ahead_test.sh $<TARGET_FILE:qmch-headless>
          ${CMAKE_BINARY_DIR}/demo/qmch.zip ${QMCH_ROOT}/bench/game_input.txt)
set_tests_properties(headless_run_ahead PROPERTIES TIMEOUT 900 COST 40)

# The regression recordings replayed, each ending on its expected state hash.
add_test(NAME headless_recordings
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headless/recordings_test.sh $<TARGET_FILE:qmch-headless>
          ${CMAKE_BINARY_DIR}/demo/qmch.zip ${CMAKE_BINARY_DIR}/demo/moved/qmch.zip)
set_tests_properties(headless_recordings PROPERTIES TIMEOUT 300)

# What the runner writes to, by what stands at each path (named pipes and
# device nodes written in place, folders and one file named twice refused),
# and SIGTERM in the middle of a run.
add_test(NAME headless_runner_files
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headless/headless_files_test.sh $<TARGET_FILE:qmch-headless>
          ${CMAKE_BINARY_DIR}/demo/qmch.zip)
set_tests_properties(headless_runner_files PROPERTIES TIMEOUT 600)

# Network games: two runner processes on loopback through a UDP relay that
# delays (50-150 ms), reorders and loses (5 %) datagrams; 10 games of 3000
# frames, five at a time, each ending with both sides' state equal to one
# process running both players' inputs offline. Under the sanitizers two
# games of 1000 frames.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME headless_netplay_relay
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/headless/netplay_test.py $<TARGET_FILE:qmch-headless>
          ${CMAKE_BINARY_DIR}/demo/qmch.zip)
set_tests_properties(headless_netplay_relay PROPERTIES TIMEOUT 1200 COST 200)
if(QMCH_SANITIZE)
  set_tests_properties(headless_netplay_relay PROPERTIES
    ENVIRONMENT "QMCH_NET_GAMES=2;QMCH_NET_FRAMES=1000;QMCH_NET_PARALLEL=2")
endif()

# Two runners that differ (DIP word, interpreter, ROM set, last frame) are
# both refused with the same sentence; a game alone ends with its reason.
add_test(NAME headless_netplay_refusals
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/headless/netplay_refusal_test.py
          $<TARGET_FILE:qmch-headless> ${CMAKE_BINARY_DIR}/demo/qmch.zip ${CMAKE_BINARY_DIR}/demo/moved/qmch.zip)
set_tests_properties(headless_netplay_refusals PROPERTIES TIMEOUT 300)
