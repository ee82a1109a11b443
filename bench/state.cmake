# The state benchmark plays the built demo set through the headless runner's
# library. The benchmark targets are made after the snippets run, hence the
# deferred calls.
cmake_language(DEFER CALL target_link_libraries state_bench PRIVATE qmch_core qmch_headless)
cmake_language(DEFER CALL add_dependencies state_bench demo_set)
