# The sound board benchmark runs the demo set's Z80 program from the build
# tree. The benchmark targets are made after the snippets run, hence the
# deferred calls.
cmake_language(DEFER CALL add_dependencies sound_bench demo_set)
