# The demo set's sound end to end: the V30 program drives the real sound
# board, and the headless runner writes what the board mixed into a WAV file.
# The test imports the set through the runner's library and runs the runner.
target_link_libraries(headless_demo_sound_test PRIVATE qmch_headless)
add_dependencies(headless_demo_sound_test demo_set qmch-headless)
