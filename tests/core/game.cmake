# The start-up tests import the built demo set.
target_link_libraries(core_game_test PRIVATE qmch_headless)
add_dependencies(core_game_test demo_set)
