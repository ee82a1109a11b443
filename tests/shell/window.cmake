# The real program under a virtual display, driven with xdotool; the demo set
# stands in for the player's zip. Each test has a display of its own; they
# take turns (RESOURCE_LOCK game_window) but run beside the other tests,
# except those that measure real time, which run alone (RUN_SERIAL).
set(qmch_demo_zip ${CMAKE_BINARY_DIR}/demo/qmch.zip)
add_test(NAME shell_window_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_window_under_xvfb PROPERTIES TIMEOUT 120 RESOURCE_LOCK game_window)

# The first window on 1920 x 1080 and 2560 x 1440 displays, bare and under a
# window manager (openbox): the whole window, frame included, on screen.
add_test(NAME shell_window_place_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_place_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_window_place_under_xvfb PROPERTIES TIMEOUT 180 RESOURCE_LOCK game_window)

# The same program told to crash at once: message box, crash log, exit code 3.
add_test(NAME shell_crash_report_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/crash_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_crash_report_under_xvfb PROPERTIES TIMEOUT 120 RESOURCE_LOCK game_window)

# A new player's first start: welcome box, the real file picker, setup
# complete, the attract screen in the window with its tune in the sound
# file, steering the ship, Escape.
add_test(NAME shell_first_run_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/first_run_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip}
                 $<TARGET_FILE:qmch-headless>)
set_tests_properties(shell_first_run_under_xvfb PROPERTIES TIMEOUT 240 RESOURCE_LOCK game_window)

# Cancel, a wrong zip, a damaged and a cut-short asset file, through the
# program's boxes and the real file picker.
add_test(NAME shell_setup_dialogue_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/setup_dialogue_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_setup_dialogue_under_xvfb PROPERTIES TIMEOUT 300 RESOURCE_LOCK game_window)

# Twenty seconds of play: frames on the 55.017 Hz grid, sound at 55930 Hz.
add_test(NAME shell_pacing_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/pacing_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_pacing_under_xvfb PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS timing)

# No display at all: a clear message and exit code 1.
add_test(NAME shell_no_display COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/no_display_test.sh $<TARGET_FILE:qmch>)
set_tests_properties(shell_no_display PROPERTIES TIMEOUT 60)

# Integer scaling and F11 without a window manager; presents only for new pictures.
add_test(NAME shell_picture_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/picture_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_picture_under_xvfb PROPERTIES TIMEOUT 180 RESOURCE_LOCK game_window)

# Pause, frame advance, F5/F9, rewind and fast-forward through the real
# program, the frame on screen read off its picture.
add_test(NAME shell_comforts_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/comforts_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip}
                 $<TARGET_FILE:qmch-headless>)
# It waits for what it expects to show, however long a busy machine takes.
set_tests_properties(shell_comforts_under_xvfb PROPERTIES TIMEOUT 900 RESOURCE_LOCK game_window)

# F12 screenshots against the headless runner's pictures of the same frames,
# and the F1 key list over the picture.
add_test(NAME shell_screenshot_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/screenshot_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip}
                 $<TARGET_FILE:qmch-headless>)
set_tests_properties(shell_screenshot_under_xvfb PROPERTIES TIMEOUT 180 RESOURCE_LOCK game_window)

# Files dropped on the window over XDND: a refusal, then the set imported
# and the game started again with it.
add_test(NAME shell_drop_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/drop_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_drop_under_xvfb PROPERTIES TIMEOUT 180 RESOURCE_LOCK game_window)

# Keys pressed under xdotool: the latency of every change of a control and
# the present-to-present intervals, in the lines the program writes (real
# time, so not in the sanitizer build, whose figures would say nothing).
add_test(NAME shell_latency_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/latency_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip})
set_tests_properties(shell_latency_under_xvfb PROPERTIES TIMEOUT 120 RESOURCE_LOCK game_window LABELS timing)

# --record, --play with its mark, F8, and the runner replaying the
# program's recordings to the same state.
add_test(NAME shell_recording_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/recording_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip}
                 $<TARGET_FILE:qmch-headless>)
set_tests_properties(shell_recording_under_xvfb PROPERTIES TIMEOUT 240 RESOURCE_LOCK game_window)

# SIGTERM and SIGINT with the welcome box up, the file picker up, during an
# import and while playing: the program ends, nothing half-written is left.
add_test(NAME shell_signals_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/signal_test.sh $<TARGET_FILE:qmch> ${qmch_demo_zip}
                 $<TARGET_FILE:qmch-headless>)
set_tests_properties(shell_signals_under_xvfb PROPERTIES TIMEOUT 300 RESOURCE_LOCK game_window)
